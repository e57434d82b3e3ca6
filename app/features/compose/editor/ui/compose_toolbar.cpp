/*
 * Builds a row of buttons and menus that edit through one DeltaController and mirror its state.
 * The constructor creates the controls and, for those whose look depends on the document, appends
 * a closure to _updaters; refresh() runs these closures after each controller signal it is
 * connected to and once at the end of construction. Most actions change the controller or call a
 * callback from Inputs and then hand focus back to the body through back(). Attributes are
 * switched by toggle(), which asks the same attrOn() that lights the buttons, so a lit button is
 * one whose next press removes the attribute.
 */
#include "features/compose/editor/ui/compose_toolbar.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/message_bar.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/link_dialog.h"
#include "platform/async/task.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

namespace {

// Each string is used twice, as the swatch's fill and as the attribute value written to the
// document, so it has to stay in the "#" plus six lower-case digits form that safeHexColor
// returns.
const QStringList kTextColors = {"#000000", "#5f6368", "#1a73e8", "#188038", "#d93025",
                                 "#e37400", "#9334e6", "#007b83", "#a142f4", "#c5221f"};
const QStringList kHighlights = {"#fef7e0", "#e6f4ea", "#e8f0fe", "#fce8e6", "#f3e8fd", "#e4f7fb"};
// The keys must match the ladder in text_styles.cpp, since fontSizeCss gives no size for a key it
// does not find there.
const QList<std::pair<QString, QString>> kSizes = {{"14", "小"}, {"16", "正常"}, {"19", "大"}, {"24", "特大"}};

} // namespace

QString formatDateForLocale(const QLocale &locale, const QDate &date)
{
    // Month and day carry no leading zero: 5 March 2024 becomes "2024年3月5日". Any language but
    // Chinese gets the American English form, here "March 5, 2024".
    if (locale.language() == QLocale::Chinese)
        return locale.toString(date, QStringLiteral("yyyy年M月d日"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMMM d, yyyy"));
}

const QList<EmojiGroup> &emojiGroups()
{
    static const QList<EmojiGroup> groups = {
        {QStringLiteral("表情"),
         QStringLiteral("😀 😃 😄 😁 😆 😅 😂 🙂 😉 😊 😍 😘 😜 🤔 😐 😴 😢 😭 😤 😱 🥳 😎 🤗 🙄").split(QLatin1Char(' '))},
        {QStringLiteral("手势"), QStringLiteral("👍 👎 👌 🙏 👏 🙌 💪 👋 \u270C\uFE0F 🤝 👀 🫡").split(QLatin1Char(' '))},
        {QStringLiteral("物品"),
         QStringLiteral("📎 📅 📌 📝 📄 📁 💡 🔔 ⏰ 🔗 📱 💻 \u2709\uFE0F 📦 \U0001F58B\uFE0F \U0001F5C2\uFE0F").split(QLatin1Char(' '))},
        {QStringLiteral("符号"), QStringLiteral("✅ ❌ \u26A0\uFE0F ❓ ❗ ⭐ 🔥 🎉 💯 🚀 🏆 \u27A1\uFE0F").split(QLatin1Char(' '))},
    };
    return groups;
}

EmojiPanel::EmojiPanel(std::function<void(const QString &)> pick, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emoji-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    for (const EmojiGroup &group : emojiGroups()) {
        layout->addWidget(new QLabel(group.name, this));
        auto *grid = new QGridLayout;
        grid->setSpacing(0);
        for (int i = 0; i < group.emoji.size(); ++i) {
            const QString emoji = group.emoji.at(i);
            auto *cell = new QToolButton(this);
            cell->setObjectName(QStringLiteral("emoji-") + emoji);
            cell->setText(emoji);
            cell->setAutoRaise(true);
            cell->setFixedSize(32, 32);
            // The closure keeps its own copies of the callbacks and the emoji, as the
            // constructor's variables are gone by the time of a click. The pick is delivered
            // before the panel's menu is closed.
            connect(cell, &QToolButton::clicked, this, [pick, close, emoji] {
                pick(emoji);
                close();
            });
            // Eight cells to a row: index 10 lands in row 1, column 2.
            grid->addWidget(cell, i / 8, i % 8);
        }
        layout->addLayout(grid);
    }
}

// The controller is read from the member _inputs, because the parameter has already been moved
// from; this relies on _inputs being declared before _controller in the class.
ComposeToolbar::ComposeToolbar(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _controller(_inputs.context.controller)
{
    setObjectName(QStringLiteral("compose-toolbar"));
    // The row has to exist before the first button(), menuButton() or separator() call, since each
    // appends to it; the order of the calls below is therefore the order on screen.
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(4, 2, 4, 2);
    _row->setSpacing(0);
    // Many closures below hold this raw pointer, so the controller must be non-null and must live
    // as long as the toolbar can be used.
    DeltaController *c = _controller;

    auto *undo = button(QStringLiteral("ct-undo"), QStringLiteral("undo"), QStringLiteral("撤销"), [c] { c->undo(); });
    auto *redo = button(QStringLiteral("ct-redo"), QStringLiteral("redo"), QStringLiteral("重做"), [c] { c->redo(); });
    _updaters.append([undo, redo, c] {
        undo->setEnabled(c->canUndo());
        redo->setEnabled(c->canRedo());
    });
    separator();

    auto *paragraph = new QMenu(this);
    const QList<std::pair<QString, QString>> levels = {{"text", "正文"}, {"h1", "大标题"}, {"h2", "标题"}, {"h3", "小标题"}};
    for (int level = 0; level < levels.size(); ++level) {
        QAction *action = paragraph->addAction(levels.at(level).second);
        action->setObjectName(QStringLiteral("ct-paragraph-") + levels.at(level).first);
        connect(action, &QAction::triggered, this, [this, c, level] {
            // The list index doubles as the header value: "h2" sits at index 2 and writes 2. Index
            // 0, plain text, stops after the header has been cleared.
            c->formatSelection(QStringLiteral("header"), QJsonValue::Null);
            if (level > 0)
                c->formatSelection(QStringLiteral("header"), level);
            back();
        });
    }
    auto *paragraphButton = menuButton(QStringLiteral("ct-paragraph"), QString(), QStringLiteral("段落样式"), paragraph);
    // A header level outside 1 to 3 is shown like body text, with the button unlit.
    _updaters.append([paragraphButton, c] {
        const auto level = c->selectionStyle().integer(u"header");
        const bool on = level && *level >= 1 && *level <= 3;
        paragraphButton->setText(on ? QStringLiteral("H%1").arg(*level) : QStringLiteral("正文"));
        paragraphButton->setChecked(on);
    });
    separator();

    // The same key and value go to the press and to the updater, so what a button sets and what
    // lights it cannot drift apart.
    const auto toggleButton = [this](const char *id, const char *icon, const QString &tip, const QString &key, const QJsonValue &value) {
        auto *b = button(QString::fromLatin1(id), QString::fromLatin1(icon), tip, [this, key, value] { toggle(key, value); });
        b->setCheckable(true);
        _updaters.append([this, b, key, value] { b->setChecked(attrOn(key, value)); });
    };
    toggleButton("ct-bold", "format_bold", QStringLiteral("加粗"), QStringLiteral("bold"), true);
    toggleButton("ct-italic", "format_italic", QStringLiteral("斜体"), QStringLiteral("italic"), true);
    toggleButton("ct-underline", "format_underline", QStringLiteral("下划线"), QStringLiteral("underline"), true);
    toggleButton("ct-strike", "format_strikethrough", QStringLiteral("删除线"), QStringLiteral("strike"), true);
    toggleButton("ct-code", "code", QStringLiteral("行内代码"), QStringLiteral("code"), true);
    separator();
    toggleButton("ct-ul", "format_list_bulleted", QStringLiteral("项目符号"), QStringLiteral("list"), QStringLiteral("bullet"));
    toggleButton("ct-ol", "format_list_numbered", QStringLiteral("编号列表"), QStringLiteral("list"), QStringLiteral("ordered"));
    button(QStringLiteral("ct-outdent"), QStringLiteral("format_indent_decrease"), QStringLiteral("减少缩进"), [this, c] {
        c->indentSelection(false);
        back();
    });
    button(QStringLiteral("ct-indent"), QStringLiteral("format_indent_increase"), QStringLiteral("增加缩进"), [this, c] {
        c->indentSelection(true);
        back();
    });
    separator();
    // Left alignment is an explicit value like the others: with no "align" attribute in the
    // selection style, none of the three buttons is lit.
    toggleButton("ct-align-left", "format_align_left", QStringLiteral("左对齐"), QStringLiteral("align"), QStringLiteral("left"));
    toggleButton("ct-align-center", "format_align_center", QStringLiteral("居中"), QStringLiteral("align"), QStringLiteral("center"));
    toggleButton("ct-align-right", "format_align_right", QStringLiteral("右对齐"), QStringLiteral("align"), QStringLiteral("right"));

    // Unlike toggle(), picking a colour the selection already has writes it again instead of
    // removing it. The id serves both the button and its entries, which gives names such as
    // "ct-color-#1a73e8".
    const auto swatchMenu = [this, c](const QString &id, const QString &key, const QStringList &colors) {
        auto *menu = new QMenu(this);
        for (const QString &color : colors) {
            QPixmap swatch(24, 24);
            swatch.fill(QColor(color));
            QAction *action = menu->addAction(QIcon(swatch), color);
            action->setObjectName(id + QLatin1Char('-') + color);
            connect(action, &QAction::triggered, this, [this, c, key, color] {
                c->formatSelection(key, color);
                back();
            });
        }
        return menu;
    };
    auto *color = menuButton(QStringLiteral("ct-color"), QStringLiteral("format_color_text"), QStringLiteral("文字颜色"),
                             swatchMenu(QStringLiteral("ct-color"), QStringLiteral("color"), kTextColors));
    auto *highlight = menuButton(QStringLiteral("ct-highlight"), QStringLiteral("format_color_fill"), QStringLiteral("高亮"),
                                 swatchMenu(QStringLiteral("ct-highlight"), QStringLiteral("background"), kHighlights));
    // The buttons light up for any colour, including one that is not among the swatches.
    _updaters.append([color, highlight, c] {
        const DeltaAttributes style = c->selectionStyle();
        color->setChecked(style.contains(u"color"));
        highlight->setChecked(style.contains(u"background"));
    });

    auto *sizes = new QMenu(this);
    for (const auto &[key, name] : kSizes) {
        QAction *action = sizes->addAction(QStringLiteral("%1（%2）").arg(name, key));
        action->setObjectName(QStringLiteral("ct-size-") + key);
        // The init capture makes a real variable of the structured binding, which a lambda could
        // not capture directly before C++20.
        connect(action, &QAction::triggered, this, [this, c, key = key] {
            c->formatSelection(QStringLiteral("size"), key);
            back();
        });
    }
    auto *size = menuButton(QStringLiteral("ct-size"), QString(), QStringLiteral("字号"), sizes);
    _updaters.append([size, c] {
        const auto value = c->selectionStyle().text(u"size");
        // The default label stays when there is no size or one outside kSizes. A size of "19"
        // shows "大"; "18" would show "字号" with the button still lit, because a value is present.
        QString label = QStringLiteral("字号");
        for (const auto &[key, name] : kSizes) {
            if (value == key)
                label = name;
        }
        size->setText(label);
        size->setChecked(value.has_value());
    });
    separator();

    const auto slashButton = [this](const char *id, const char *icon, const QString &tip, SlashItem item) {
        button(QString::fromLatin1(id), QString::fromLatin1(icon), tip, [this, item] {
            runSlashItem(item, _inputs.context);
            back();
        });
    };
    slashButton("ct-divider", "horizontal_rule", QStringLiteral("分隔线"), SlashItem::divider);
    auto *link = button(QStringLiteral("ct-link"), QStringLiteral("link"), QStringLiteral("插入链接"), [this] {
        if (_inputs.editLink)
            _inputs.editLink();
        else
            openLinkDialog();
    });
    link->setCheckable(true);
    _updaters.append([link, c] { link->setChecked(c->selectionStyle().contains(u"link")); });
    slashButton("ct-image", "image", QStringLiteral("插入图片"), SlashItem::image);
    slashButton("ct-table", "table_chart", QStringLiteral("插入表格"), SlashItem::table);
    // This button is created even without an attachAction and then does nothing when pressed,
    // whereas the signature, phrase and AI controls below are left out when their callback is
    // missing.
    button(QStringLiteral("ct-attach"), QStringLiteral("attach_file"), QStringLiteral("添加附件"), [this] {
        if (_inputs.attachAction)
            _inputs.attachAction();
    });
    // The date is a default argument and so is evaluated at each click; a toolbar left open past
    // midnight inserts the new day.
    button(QStringLiteral("ct-date"), QStringLiteral("calendar_today"), QStringLiteral("插入日期"),
           [this] { insertText(formatDateForLocale(_inputs.locale)); });

    auto *emojiMenu = new QMenu(this);
    auto *emojiAction = new QWidgetAction(emojiMenu);
    // The panel's close callback may outlive the menu's usefulness, so it holds a guarded pointer
    // that turns null once the menu is destroyed. The widget action takes ownership of the panel.
    QPointer<QMenu> emojiGuard(emojiMenu);
    emojiAction->setDefaultWidget(new EmojiPanel([this](const QString &emoji) { insertText(emoji); },
                                                 [emojiGuard] {
                                                     if (emojiGuard)
                                                         emojiGuard->close();
                                                 }));
    emojiMenu->addAction(emojiAction);
    menuButton(QStringLiteral("ct-emoji"), QStringLiteral("mood"), QStringLiteral("表情"), emojiMenu);

    if (_inputs.signatureAction)
        button(QStringLiteral("ct-signature"), QStringLiteral("draw"), QStringLiteral("插入签名"), [this] {
            _inputs.signatureAction();
            back();
        });
    // Both a callback and at least one phrase are needed, so an empty menu is never offered. The
    // list is read once here; later changes to it would not reach the menu.
    if (_inputs.phraseAction && !_inputs.phrases.isEmpty()) {
        auto *phrases = new QMenu(this);
        for (const WritingSnippet &snippet : std::as_const(_inputs.phrases)) {
            QAction *action = phrases->addAction(snippet.name);
            action->setObjectName(QStringLiteral("ct-phrase-") + snippet.id);
            connect(action, &QAction::triggered, this, [this, snippet] {
                _inputs.phraseAction(snippet);
                back();
            });
        }
        menuButton(QStringLiteral("ct-phrase"), QStringLiteral("quickreply"), QStringLiteral("常用语"), phrases);
    }
    if (_inputs.toneAction) {
        separator();
        auto *tones = new QMenu(this);
        for (RewriteTone tone : allRewriteTones()) {
            QAction *action = tones->addAction(rewriteToneLabel(tone));
            action->setObjectName(QStringLiteral("ct-ai-") + rewriteToneName(tone));
            connect(action, &QAction::triggered, this, [this, tone] {
                _inputs.toneAction(tone);
                back();
            });
        }
        menuButton(QStringLiteral("ct-ai"), QStringLiteral("auto_awesome"), QStringLiteral("AI 改写"), tones);
        // Nested on purpose of layout: the reply button shares the separator of the tone menu and
        // appears only when both callbacks are set.
        if (_inputs.replySuggestionAction)
            button(QStringLiteral("ct-ai-reply"), QStringLiteral("reply"), QStringLiteral("AI 回复建议"), [this] {
                _inputs.replySuggestionAction();
                back();
            });
    }
    separator();

    auto *overflow = new QMenu(this);
    // These entries use toggle() too, so picking one a second time removes the attribute. "super"
    // and "sub" are values of the one key "script", so choosing one while the other is on replaces
    // it. The entries have no updater and show no state.
    const auto overflowToggle = [this, overflow](const char *id, const QString &label, const QString &key, const QJsonValue &value) {
        QAction *action = overflow->addAction(label);
        action->setObjectName(QString::fromLatin1(id));
        connect(action, &QAction::triggered, this, [this, key, value] { toggle(key, value); });
    };
    overflowToggle("ct-justify", QStringLiteral("两端对齐"), QStringLiteral("align"), QStringLiteral("justify"));
    overflowToggle("ct-sup", QStringLiteral("上标"), QStringLiteral("script"), QStringLiteral("super"));
    overflowToggle("ct-sub", QStringLiteral("下标"), QStringLiteral("script"), QStringLiteral("sub"));
    overflowToggle("ct-quote", QStringLiteral("引用"), QStringLiteral("blockquote"), true);
    overflowToggle("ct-codeblock", QStringLiteral("代码块"), QStringLiteral("code-block"), true);
    QAction *clear = overflow->addAction(QStringLiteral("清除格式"));
    clear->setObjectName(QStringLiteral("ct-clear"));
    connect(clear, &QAction::triggered, this, [this, c] {
        clearFormatting(*c);
        back();
    });
    menuButton(QStringLiteral("ct-overflow"), QStringLiteral("more_horiz"), QStringLiteral("更多"), overflow);
    // The stretch must come after the last control: it takes up the spare width and keeps the row
    // packed to the left.
    _row->addStretch(1);

    connect(c, &DeltaController::contentChanged, this, &ComposeToolbar::refresh);
    connect(c, &DeltaController::selectionChanged, this, &ComposeToolbar::refresh);
    connect(c, &DeltaController::undoAvailableChanged, this, &ComposeToolbar::refresh);
    connect(c, &DeltaController::redoAvailableChanged, this, &ComposeToolbar::refresh);
    // The signals only report later changes, so the first state has to be read by hand.
    refresh();
}

QToolButton *ComposeToolbar::button(const QString &id, const QString &icon, const QString &tooltip, std::function<void()> action)
{
    auto *b = new QToolButton(this);
    b->setObjectName(id);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    // Without this a click would take the keyboard focus from the body.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(28);
    Icons::bindButtonIcon(b, icon, ColorRole::onSurfaceVariant, 15);
    connect(b, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    _row->addWidget(b);
    return b;
}

// Builds a button that opens its menu at once on a press. It is checkable only so that updaters
// can light it. An empty icon name selects a text button, whose label an updater fills in, as for
// paragraph style and size.
QToolButton *ComposeToolbar::menuButton(const QString &id, const QString &icon, const QString &tooltip, QMenu *menu)
{
    auto *b = new QToolButton(this);
    b->setObjectName(id);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(28);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    if (!icon.isEmpty())
        Icons::bindButtonIcon(b, icon, ColorRole::onSurfaceVariant, 15);
    else
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _row->addWidget(b);
    return b;
}

void ComposeToolbar::separator()
{
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(5, 16);
    _row->addWidget(line);
}

bool ComposeToolbar::attrOn(const QString &key, const QJsonValue &value) const
{
    const DeltaAttributes style = _controller->selectionStyle();
    if (!style.contains(key))
        return false;
    // These keys hold one of several values, so the value must match: with "list" set to
    // "ordered", the bullet button is off and pressing it writes "bullet" instead of clearing the
    // list. For other keys, presence alone counts as on.
    if (key == QStringLiteral("list") || key == QStringLiteral("header") || key == QStringLiteral("script")
        || key == QStringLiteral("align"))
        return style.value(key) == value;
    return true;
}

void ComposeToolbar::toggle(const QString &key, const QJsonValue &value)
{
    // A null value is how this toolbar takes an attribute off.
    _controller->formatSelection(key, attrOn(key, value) ? QJsonValue(QJsonValue::Null) : value);
    back();
}

void ComposeToolbar::back()
{
    if (_inputs.context.focusBody)
        _inputs.context.focusBody();
}

void ComposeToolbar::insertText(const QString &text)
{
    const int at = std::max(0, _controller->selection().start());
    // A length of 0 keeps selected text in place. Offsets count UTF-16 units, so "👍" inserted at 5
    // has size 2 and puts the caret at 7, not in the middle of the pair.
    _controller->replaceText(at, 0, text, DeltaController::Selection{at + int(text.size()), at + int(text.size())});
    back();
}

void ComposeToolbar::openLinkDialog()
{
    // The dialog runs detached and can finish after the toolbar is gone, so both callbacks check a
    // guarded pointer before they touch it.
    QPointer<ComposeToolbar> self(this);
    startDetached(editLink(
        this, _controller,
        [self] {
            if (self)
                self->back();
        },
        [self] {
            if (MessageArea *area = self ? MessageArea::of(self) : nullptr)
                area->show(MessageBarRequest{invalidLinkMessage(), std::nullopt, 4000});
        }));
}

// The updaters set checked states, labels and enabled flags. setChecked() does not emit clicked(),
// the signal the button actions listen to, so a refresh cannot trigger an edit and loop back here.
void ComposeToolbar::refresh()
{
    for (const auto &update : std::as_const(_updaters))
        update();
}
