/*
 * Declares a settings body that fills itself through WatchedSection's rebuilds. The input widgets
 * and the two flags are members rather than locals of buildBlocks, so a later build can return the
 * same widgets and keep what was typed.
 */
#pragma once

#include "features/settings/ui/sections/watched_section.h"

class QLabel;
class QLineEdit;
class QPushButton;

// "Security": whether blocked tracking pixels are called out, the remote-content allow-list and
// the extensions' blocks.
class SecuritySection : public WatchedSection {
    Q_OBJECT
public:
    explicit SecuritySection(QWidget *parent = nullptr);

    QLineEdit *domainField() const { return _field; }
    QPushButton *addButton() const { return _add; }
    bool showsInputError() const { return _invalid; }
    void addDomain();

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    void showInputState();

    QWidget *_inputRow = nullptr;
    QLineEdit *_field = nullptr;
    QPushButton *_add = nullptr;
    QLabel *_error = nullptr;
    bool _invalid = false;
    bool _busy = false;
};
