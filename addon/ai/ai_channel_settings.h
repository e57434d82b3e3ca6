#pragma once

#include <QString>

#include <memory>
#include <optional>

class PreferenceBackend;

namespace tavrin {

// Whether the managed AI channel serves this run. Older versions could save a preference for
// the user's own key ("tavrin_mail_pro.ai.prefer_byok"); this version only turns it off again
// (or restores the value of the start), and a change applies at the next start.
class AiChannelSettings {
public:
    static inline const QString kPreferByokKey = QStringLiteral("tavrin_mail_pro.ai.prefer_byok");

    explicit AiChannelSettings(std::shared_ptr<PreferenceBackend> preferences);

    // Reads the preference once at start: both values take it (false when absent or unreadable).
    void load();
    bool preferByok() const { return _preferByok; }
    bool launchPreferByok() const { return _launchPreferByok; }
    // Sets the value at once, then stores it; a failed write is logged and otherwise ignored.
    void setPreferByok(bool value);

    // The add-on's first answer to the request for its AI transport, fixed for the run.
    std::optional<bool> registeredManaged() const { return _registeredManaged; }
    void noteRegistered(bool managed)
    {
        if (!_registeredManaged)
            _registeredManaged = managed;
    }

private:
    std::shared_ptr<PreferenceBackend> _preferences;
    bool _preferByok = false;
    bool _launchPreferByok = false;
    std::optional<bool> _registeredManaged;
};

} // namespace tavrin
