#pragma once

#include "features/compose/compose_state.h"
#include "features/compose/recipient_selection.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

class ComposeController;
class FlowLayout;
class QLabel;
class QLineEdit;
class QListWidget;

// The "To" row's field: chips for the committed recipients followed by the text input
// ("recipient-input"). Typed addresses become chips as soon as a separator follows them;
// Enter, "," or ";" and leaving the field commit the rest; suggestions from the history float
// under the row. Chips are selected by click (Shift extends, Ctrl toggles) and the keys of the
// empty input (Backspace, arrows, Ctrl+A), copied with Ctrl+C and removed with Backspace or
// Delete. Every change goes through the compose controller; the field shows its state.
class RecipientField : public QWidget {
    Q_OBJECT
public:
    explicit RecipientField(std::shared_ptr<ComposeController> controller, QWidget *parent = nullptr);
    ~RecipientField() override;

    void setState(const ComposeState &state);

    QLineEdit *input() const { return _input; }
    const RecipientSelection &selection() const { return _selection; }
    QList<RecipientSuggestion> shownSuggestions() const;
    bool suggestionsShown() const;
    bool showsInvalid() const;
    int highlight() const { return _highlight; }
    void commit();
    // The person moves into the field (a click on its label, beside or on the chips): the
    // input takes the focus and the suggestions show as on any move into it.
    void enter();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void onChanged(const QString &text);
    bool onKey(QKeyEvent *event);
    void commitOrSuggestion();
    void pickSuggestion(const RecipientSuggestion &suggestion);
    void removeSelected();
    void copySelected();
    void clickChip(int index, Qt::KeyboardModifiers modifiers);
    void rebuildChips();
    void refreshSelection();
    void syncSuggestions();
    bool panelWanted(const QList<RecipientSuggestion> &shown) const;
    void setInvalid(bool invalid);
    void message(const QString &text, bool error);
    bool zh() const { return _state.isChinese(); }

    std::shared_ptr<ComposeController> _controller;
    ComposeState _state;
    QStringList _chipAddresses;
    RecipientSelection _selection;
    int _highlight = 0;
    QString _highlightKey;
    bool _dismissed = false;
    bool _quiet = false; // no list until the person asks: a key, or moving into the field
    bool _awayFromWindow = false; // the field had the focus as its window lost the activation
    bool _composing = false;
    bool _settingText = false;
    QWidget *_content;
    FlowLayout *_flow;
    QLineEdit *_input;
    QList<QWidget *> _chips;
    QWidget *_selectionBar;
    QLabel *_selectionCount;
    QWidget *_invalid;
    QPointer<QFrame> _panel;
    QPointer<QWidget> _watchedWindow;
    QListWidget *_suggestions = nullptr;
};
