#pragma once

#include "ai/ai_channel_context.h"

#include "extension/ai_transport.h"
#include "extension/theme_data.h"
#include "extension/ui/kit/channel_tone.h"
#include "extension/view_builder.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ElidedLabel;
class QLabel;
class QVBoxLayout;

namespace tavrin {


// A small rounded pill in the tone's colour with an icon and a one-line label.
class AiChannelChip : public QWidget {
    Q_OBJECT
public:
    AiChannelChip(const QString &label, AiChannelTone tone, const QString &icon = {}, QWidget *parent = nullptr);
    QString label() const;

private:
    ElidedLabel *_label = nullptr;
};

// Opens the account's sign-in ("/account/login?mode=login") or account page ("/account") over
// the screen `context` is on; completes when that page is closed.
QCoro::Task<void> openProLoginPage(QWidget *context);
QCoro::Task<void> openProAccountPage(QWidget *context);

// The card under the AI settings' privacy note: which channel this run uses when that differs
// from the choice, the switch back and its undo, or the sign-in. Rebuilds on account changes.
class AiChannelCard : public QWidget {
    Q_OBJECT
public:
    enum class State { none, restartNeeded, afterRestart, ownAi, noAi };

    AiChannelCard(AiChannelViewsContext context, bool managed, QWidget *parent = nullptr);
    State state() const { return _state; }
    static State stateFor(bool managed, bool signedIn, bool preferByok, bool launchPreferByok);

private:
    void rebuild();
    void switchBack();
    void undoSwitch();
    QCoro::Task<void> login();

    AiChannelViewsContext _context;
    bool _managed;
    State _state = State::none;
    QVBoxLayout *_layout = nullptr;
    QWidget *_body = nullptr;
};

// The card, or nothing when the managed channel serves the run and no switch is pending.
std::optional<AiChannelCard::State> aiChannelCardState(const AiChannelViewsContext &context);

// The hint under an AI answer's error notice: sign in again after a verdict, switch back to the
// subscription channel, or sign in to get one.
class AiNoticeExtras : public QWidget {
    Q_OBJECT
public:
    AiNoticeExtras(AiChannelViewsContext context, bool managed, std::optional<QString> verdict, QWidget *parent = nullptr);

private:
    QCoro::Task<void> login();
    AiChannelViewsContext _context;
};

// The add-on's answers for the AI settings' slots: the card (none when the managed channel
// serves the run and no switch is pending), the hint under an AI error (none while the managed
// channel serves the run without a verdict), and the account row with the first-use note.
ViewBuilder buildAiChannelCard(const AiChannelViewsContext &context);
QList<ViewBuilder> buildAiNoticeExtras(const AiChannelViewsContext &context);
QList<ViewBuilder> buildAiUsageExtras(const AiChannelViewsContext &context);

// The account page's panel: this device's monthly usage, the gateway's latest entries, the
// channel in effect and the way back from the older own-key preference.
class AiChannelPanel : public QWidget {
    Q_OBJECT
public:
    AiChannelPanel(AiChannelViewsContext context, QWidget *parent = nullptr);
    // The account page's reload number: a new one reads the counters again.
    void setReload(int reload);
    bool isLoading() const { return _loading; }
    bool hasFailed() const { return _failed; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> loadUsage();
    void readCounters();
    void rebuild();
    void switchBack();
    void undoSwitch();
    QList<QWidget *> usageRows(const AiChannelCopy &texts) const;

    AiChannelViewsContext _context;
    std::optional<UsageCounters> _counters;
    std::optional<UsageInfo> _info;
    bool _loading = false;
    bool _failed = false;
    bool _started = false;
    int _reload = 0;
    QVBoxLayout *_layout = nullptr;
    QWidget *_body = nullptr;
};

// The entry's label of the usage list: "Grant", a task's label or "Other".
QString usageEntryLabel(const AiChannelCopy &texts, const UsageEntry &entry);
QString usageStatusLabel(const AiChannelCopy &texts, const QString &status);

} // namespace tavrin
