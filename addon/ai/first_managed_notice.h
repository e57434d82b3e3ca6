#pragma once

#include "platform_secret_store.h"

#include <QCoro/QCoroTask>

#include <memory>

class PreferenceBackend;

namespace tavrin {

// The one-time note for a device that also has its own AI configured: once the managed channel
// serves a run, the AI settings say so on their first visit, and never again on this device.
class FirstManagedNotice {
public:
    static inline const QString kShownKey = QStringLiteral("tavrin_mail_pro.ai.first_managed_notice_shown");

    FirstManagedNotice(std::shared_ptr<PreferenceBackend> preferences, PlatformSecretStore secrets = {});

    // Decides whether the note shows in this run: the managed channel serves it, the user did
    // not pick the own key, the note was never shown, and an own provider (address, model and
    // key) is configured. Any failure shows no note.
    QCoro::Task<void> evaluate(bool managed);
    bool showThisRun() const { return _showThisRun; }
    // The note is on screen: remember it for good. Leaving the screen hides it for the run.
    void markShown();
    void hideForRun() { _showThisRun = false; }

private:
    std::shared_ptr<PreferenceBackend> _preferences;
    PlatformSecretStore _secrets;
    bool _showThisRun = false;
};

} // namespace tavrin
