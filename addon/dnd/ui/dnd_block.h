#pragma once

#include "dnd/dnd_rules.h"

#include <QWidget>

#include <memory>

class QLineEdit;
class QVBoxLayout;
class SwitchRow;

namespace tavrin {

// Do-not-disturb at the end of the notification settings: the verification-codes-only switch,
// a field to mute a sender or a domain, and the muted entries with their unmute buttons.
// Every edit shows at once, goes into the rules cache, then into the preference.
class DndBlock : public QWidget {
    Q_OBJECT
public:
    explicit DndBlock(std::shared_ptr<PreferenceBackend> preferences, QWidget *parent = nullptr);

    const DndRules &rules() const { return _rules; }
    QLineEdit *input() const { return _input; }
    // Runs Add on the field's text (the button and Enter do this).
    void add();
    void unmute(const QString &entry);
    void setCodeOnly(bool on);

private:
    void apply(const DndRules &rules);
    void rebuildList();

    std::shared_ptr<PreferenceBackend> _preferences;
    DndRules _rules;
    SwitchRow *_codeOnly = nullptr;
    QLineEdit *_input = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
};

} // namespace tavrin
