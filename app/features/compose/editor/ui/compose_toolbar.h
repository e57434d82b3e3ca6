#pragma once

#include "core/model/writing_snippets.h"
#include "features/compose/editor/rewrite_tone.h"
#include "features/compose/editor/slash_command.h"

#include <QDate>
#include <QLocale>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class DeltaController;
class QHBoxLayout;
class QMenu;

// The current date for the interface language: "MMMM d, yyyy" in English, "yyyy年M月d日" in
// Chinese.
QString formatDateForLocale(const QLocale &locale, const QDate &date = QDate::currentDate());

struct EmojiGroup {
    QString name;
    QStringList emoji;
};
const QList<EmojiGroup> &emojiGroups();

// The emoji grid of the toolbar: one button per emoji ("emoji-<emoji>"), a pick closes it.
class EmojiPanel : public QWidget {
    Q_OBJECT
public:
    EmojiPanel(std::function<void(const QString &)> pick, std::function<void()> close, QWidget *parent = nullptr);
};

// The row above the body: undo and redo, paragraph style, inline styles, lists and indent,
// alignment, colours, size, inserts, and the optional signature, phrases and AI controls.
// Controls carry "ct-…" object names; menu entries are QActions with "ct-…" names. It follows
// every change of the controller (text, selection, history).
class ComposeToolbar : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        SlashContext context;
        std::function<void(RewriteTone)> toneAction;
        std::function<void()> replySuggestionAction;
        std::function<void()> attachAction;
        std::function<void()> signatureAction;
        std::function<void(const WritingSnippet &)> phraseAction;
        QList<WritingSnippet> phrases;
        // Replaces the toolbar's own link dialog flow (`openLinkDialog`) when set.
        std::function<void()> editLink;
        QLocale locale;
    };

    explicit ComposeToolbar(Inputs inputs, QWidget *parent = nullptr);

    // Inserts text at the selection's start (nothing selected is removed), caret after it.
    void insertText(const QString &text);
    void refresh();
    // The link dialog over the remembered selection; a refused address is shown in the
    // window's message area for 4 seconds.
    void openLinkDialog();

private:
    QToolButton *button(const QString &id, const QString &icon, const QString &tooltip, std::function<void()> action);
    QToolButton *menuButton(const QString &id, const QString &icon, const QString &tooltip, QMenu *menu);
    void separator();
    bool attrOn(const QString &key, const QJsonValue &value) const;
    void toggle(const QString &key, const QJsonValue &value);
    void back();

    Inputs _inputs;
    DeltaController *_controller;
    QHBoxLayout *_row = nullptr;
    QList<std::function<void()>> _updaters;
};
