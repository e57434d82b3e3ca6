/*
 * Shows one session's progress and answer as a widget tree that is thrown away and built anew when
 * the stage, the language or the column layout changes. The session signals a stage, the view
 * hands a new result to its host, then rebuilds from what the session holds. A click runs back
 * through pick() to the host, which gets at most one choice per view. Choices appear as wide tiles
 * or as a narrow icon rail, both painted by hand from the current theme. showSuggestPage() lays
 * such a view over a whole window and waits until a choice is made or the page is destroyed.
 */
#include "features/suggest/ui/suggest_view.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/back_gestures.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/ai/ui/ai_stream_view.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both texts are read as UTF-8, so the Chinese literals passed in must be stored as UTF-8 too.
QString textOf(bool zh, const char *zhText, const char *enText)
{
    return zh ? QString::fromUtf8(zhText) : QString::fromUtf8(enText);
}

// Wrapping is on by default; callers that need a single line, such as the tile's name and its
// pill, switch it off again afterwards.
QLabel *styledLabel(const QString &text, TextStyle style, ColorRole color, QWidget *parent = nullptr)
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    KitTheme::bindColor(label, color);
    return label;
}

// Wraps `inner` so that it scrolls vertically and follows the area's width. The area takes
// ownership of `inner`, whose layout should already be in place, as it is in the builders below.
QWidget *scrolling(QWidget *inner)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(inner);
    // setWidget() turns the inner widget's background fill on, so both fills are switched off
    // after it; done earlier, the inner one would come back and hide the host's background.
    area->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    return area;
}

QToolButton *compactButton(const QString &key, const QString &icon, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip doubles as the name that screen readers announce.
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(28, 28);
    Icons::bindButtonIcon(button, icon, ColorRole::onSurfaceVariant, 18);
    return button;
}

// The first choice is the top pick, unless it is the only one and says "nothing to do".
bool isTopPick(const Suggestion &suggestion, int index)
{
    // With the choices [none] index 0 is not a top pick; with [none, another action] index 0 is
    // and index 1 is not.
    if (index != 0 || suggestion.choices.isEmpty())
        return false;
    return !(suggestion.choices.size() == 1 && suggestion.choices.first().action == MailAction::none);
}

// One suggested action: the icon in a round badge, the label (with "Top pick" on the first),
// the reason below; the whole tile is one button.
class ChoiceTile : public QAbstractButton {
public:
    ChoiceTile(const SuggestionChoice &choice, bool top, bool zh, QWidget *parent = nullptr)
        : QAbstractButton(parent), _top(top)
    {
        // RailButton builds the same name from the action, so a lookup by key finds the choice in
        // either layout.
        setObjectName(QStringLiteral("ai-suggest-choice-") + enumName(choice.action));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const QString label = mailActionLabel(choice.action, zh);
        setAccessibleName(label);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 12, 8);
        row->setSpacing(10);
        // The badge widget draws nothing itself: paintEvent() paints the disc at its geometry.
        // Margins of 7 on both sides leave 32 - 14 = 18 pixels, just the icon's size.
        auto *badge = new QWidget(this);
        badge->setFixedSize(32, 32);
        badge->setObjectName(QStringLiteral("choiceBadge"));
        auto *badgeLayout = new QHBoxLayout(badge);
        badgeLayout->setContentsMargins(7, 7, 7, 7);
        badgeLayout->addWidget(new IconView(mailActionIcon(choice.action), 18,
                                            top ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant, badge));
        _badge = badge;
        row->addWidget(badge, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        QLabel *name = styledLabel(label, TextStyle::titleSmall, top ? ColorRole::onPrimaryContainer : ColorRole::onSurface, this);
        name->setWordWrap(false);
        head->addWidget(name);
        if (top) {
            QLabel *badgeText = styledLabel(textOf(zh, "最推荐", "Top pick"), TextStyle::labelSmall, ColorRole::onPrimary, this);
            badgeText->setObjectName(QStringLiteral("ai-suggest-top"));
            badgeText->setWordWrap(false);
            // The guarded pointer turns the theme callback into a no-op once the label has been
            // deleted by a rebuild.
            QPointer<QLabel> pill(badgeText);
            KitTheme::watch(badgeText, [pill](const ThemeData &theme) {
                if (pill)
                    pill->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 1px 7px; }")
                                            .arg(theme.color(ColorRole::primary).name(), theme.color(ColorRole::onPrimary).name()));
            });
            head->addWidget(badgeText);
        }
        head->addStretch(1);
        texts->addLayout(head);
        // A reason made only of spaces counts as none, so no blank line is added under the name.
        if (!choice.reason.trimmed().isEmpty()) {
            QLabel *reason = styledLabel(choice.reason.trimmed(), TextStyle::bodySmall,
                                         top ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant, this);
            reason->setObjectName(QStringLiteral("choiceReason"));
            texts->addWidget(reason);
        }
        row->addLayout(texts, 1);
        // The children let mouse events through, so a click on the icon or a label reaches the
        // tile and the whole surface acts as one button. This must run after the last child is
        // created, since a later one would swallow clicks.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Colors are looked up in paintEvent(), so a repaint is all a theme change needs here.
        KitTheme::watch(this, [this](const ThemeData &) { update(); });
    }

    // QAbstractButton knows nothing of the inner layout, so the size questions are forwarded to
    // it. heightForWidth() matters most: a wrapped reason needs more lines, and so a taller tile,
    // as the column gets narrower.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    // Paints the background and the badge disc; the icon and labels are child widgets and are
    // drawn on top afterwards.
    void paintEvent(QPaintEvent *) override
    {
        const ThemeData &theme = KitTheme::theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = theme.color(_top ? ColorRole::primaryContainer : ColorRole::surfaceContainerHigh);
        // darker() with a factor below 100 lightens: 80 raises the brightness by a quarter on dark
        // themes, while 104 lowers it by about 4% on light ones (200 becomes 192).
        if (underMouse() || hasFocus())
            fill = fill.darker(theme.brightness() == Brightness::dark ? 80 : 104);
        painter.setPen(hasFocus() ? QPen(theme.color(ColorRole::primary), 1.5) : Qt::NoPen);
        painter.setBrush(fill);
        // The inset is half of the 1.5 pen width, which keeps the focus outline wholly inside the
        // widget instead of being clipped at its edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(_top ? ColorRole::primary : ColorRole::surfaceContainerHighest)
                             .lighter(_top ? 100 : 100));
        // The badge is a direct child of the tile, so its geometry is already in the coordinates
        // the painter uses.
        const QRect badge = _badge->geometry();
        QColor badgeFill = _top ? theme.color(ColorRole::primaryContainer).darker(112)
                                : theme.color(ColorRole::surfaceContainerHighest);
        painter.setBrush(badgeFill);
        painter.drawEllipse(badge);
    }
    // The fill depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    bool _top;
    QWidget *_badge = nullptr;
};

// One round button of the narrow dock's action rail.
class RailButton : public QToolButton {
public:
    RailButton(const SuggestionChoice &choice, bool top, bool zh, QWidget *parent = nullptr)
        : QToolButton(parent), _top(top)
    {
        setObjectName(QStringLiteral("ai-suggest-choice-") + enumName(choice.action));
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const QString label = mailActionLabel(choice.action, zh);
        // The rail has room for an icon only, so the pick mark, the label and the reason all move
        // into the tooltip, the reason on its own line.
        QString tip = top ? textOf(zh, "最推荐", "Top pick") + QStringLiteral(" · ") + label : label;
        if (!choice.reason.trimmed().isEmpty())
            tip += QLatin1Char('\n') + choice.reason.trimmed();
        // Escaping comes first, so markup in the model's reason is shown as text. Only then do
        // newlines become line breaks; the other way round, the break tags would be escaped as
        // well.
        setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        setAccessibleName(label);
        // Auto-raise keeps the base class from drawing a button frame over the disc while the
        // button is at rest.
        setAutoRaise(true);
        Icons::bindButtonIcon(this, mailActionIcon(choice.action),
                              top ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant, 20);
    }

protected:
    // Draws the disc, then lets QToolButton put the icon on top of it.
    void paintEvent(QPaintEvent *event) override
    {
        const ThemeData &theme = KitTheme::theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(hasFocus() ? QPen(theme.color(ColorRole::primary), 1.5) : Qt::NoPen);
        QColor fill = theme.color(_top ? ColorRole::primaryContainer : ColorRole::surfaceContainerHigh);
        if (underMouse())
            fill = fill.darker(104);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        // The base class opens its own painter on this widget, and Qt allows only one active
        // painter per device, so this one must end first.
        painter.end();
        QToolButton::paintEvent(event);
    }

private:
    bool _top;
};

} // namespace

// The session is built from `_config`, not from the moved-from parameter. That works because
// `_config` is declared before `_session` in the class; swapping the two members would read an
// unbuilt config.
SuggestView::SuggestView(Config config, QWidget *parent)
    : QWidget(parent),
      _config(std::move(config)),
      _session(new SuggestSession(_config.start, _config.refresh, _config.mail, _config.canStar, this))
{
    setObjectName(QStringLiteral("ai-suggest-view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A kept result is adopted before listening, so it is never reported back.
    if (_config.initialSnapshot) {
        _session->adoptResult(_config.initialSnapshot->input, _config.initialSnapshot->result);
        // Marks the adopted serial as reported, so a later stage signal about the same result does
        // not send it back to the host that supplied it.
        _lastReported = _session->resultSerial();
    }
    // The host receives a new result before the old content is replaced.
    connect(_session, &SuggestSession::stageChanged, this, [this] {
        reportResult();
        rebuild();
    });
    rebuild();
    // Started last, once the signal is connected and the first content exists, so a stage change
    // made while start() is still running is not missed. With a kept result no run begins until
    // the user asks for one.
    if (!_config.initialSnapshot)
        startDetached(_session->start());
}

// The signal is cut before dispose(), so a stage change during shutdown can't rebuild a view that
// is being destroyed. The session object itself is a child and is deleted later by the QObject
// base.
SuggestView::~SuggestView()
{
    disconnect(_session, nullptr, this, nullptr);
    _session->dispose();
}

// The limit is inclusive: 720 gives two columns, 719 gives one. The full page stays in one column
// at any width.
bool SuggestView::twoColumns() const
{
    return !_config.fullPage && width() >= twoColumnWidth;
}

// Guards access to the suggestion: rebuild() dereferences the result only when this holds, and
// otherwise shows the status content.
bool SuggestView::hasParsedSuggestion() const
{
    return _session->stage() == SuggestStage::done && _session->result() && _session->result()->readable;
}

void SuggestView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the limit. Other size changes are left to the layouts,
    // which keeps scroll positions, text selection and focus. The constructor builds before the
    // host has set a width, so an early resize may well switch the layout.
    if (twoColumns() != _builtTwoColumns)
        rebuild();
}

void SuggestView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Texts are fixed when the widgets are made, so another language needs new widgets.
    if (event->type() == QEvent::LanguageChange)
        rebuild();
}

// Runs on each stage signal but passes a given result on only once, as told by its serial. Without
// a result and the input it came from there is nothing to report.
void SuggestView::reportResult()
{
    if (!_config.onResult || _session->stage() != SuggestStage::done || !_session->result() || !_session->input())
        return;
    if (_session->resultSerial() == _lastReported)
        return;
    // Stored before the callback, so a stage signal raised while the host handles the snapshot
    // can't report the same result twice.
    _lastReported = _session->resultSerial();
    auto snapshot = std::make_shared<SuggestSnapshot>();
    // Result and input are copied, so the host can keep the snapshot after the session restarts or
    // the view is gone.
    snapshot->result = *_session->result();
    snapshot->input = *_session->input();
    _config.onResult(std::move(snapshot));
}

// The flag is set before the callback, so a double click or a nested call is ignored. It is not
// reset by a re-analysis, and it is used up even when no `onPick` is set.
void SuggestView::pick(const SuggestionChoice &choice)
{
    if (_picked)
        return;
    _picked = true;
    if (_config.onPick)
        _config.onPick(choice);
}

// Builds one or two lines. With 1200 characters used of 3000, two attachments and a stripped
// quote, the English text is "Read: subject, sender, body (1200 chars)" and, below it, "+ 2
// attachment names · quoted text trimmed · 3000 chars original".
QString SuggestView::infoTextOf(const SuggestInput &input, bool zh)
{
    QString text = zh ? QStringLiteral("已阅读：主题、发件人、正文 %1 字").arg(input.includedChars)
                      : QStringLiteral("Read: subject, sender, body (%1 chars)").arg(input.includedChars);
    QStringList second;
    if (input.attachmentCount > 0)
        second << (zh ? QStringLiteral("＋ %1 个附件名").arg(input.attachmentCount)
                      : QStringLiteral("+ %1 attachment names").arg(input.attachmentCount));
    if (input.quoteStripped)
        second << (zh ? QStringLiteral("引用部分已裁剪 · 原文 %1 字").arg(input.bodyChars)
                      : QStringLiteral("quoted text trimmed · %1 chars original").arg(input.bodyChars));
    if (input.truncated)
        second << (zh ? QStringLiteral("正文过长，已取开头和结尾（原文 %1 字）").arg(input.bodyChars)
                      : QStringLiteral("Body too long — using the beginning and end (%1 chars original)").arg(input.bodyChars));
    // The newline is added only when there is a second line, so plain mails get no empty one.
    if (!second.isEmpty())
        text += QLatin1Char('\n') + second.join(QStringLiteral(" · "));
    return text;
}

// Empty until the session has an input, that is, before it is known what the model is given.
QString SuggestView::infoText() const
{
    return _session->input() ? infoTextOf(*_session->input(), localizationsOf(this).isChinese()) : QString();
}

// Returns null when the row would hold neither a title nor a button; rebuild() then leaves out the
// gap below it too.
QWidget *SuggestView::buildTopRow(bool zh)
{
    const bool done = _session->stage() == SuggestStage::done;
    if (!_config.showTitle && !done && !_config.onClose && !_session->input())
        return nullptr;
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("ai-suggest-top-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (_config.showTitle) {
        auto *header = new AiPanelHeader(textOf(zh, "AI 建议", "AI suggestions"), _config.sourceLabel, row);
        layout->addWidget(header, 1);
    } else {
        // Without a title the stretch takes its place and keeps the buttons at the right edge.
        layout->addStretch(1);
    }
    if (_session->input()) {
        auto *info = new QToolButton(row);
        info->setObjectName(QStringLiteral("ai-suggest-info"));
        info->setAutoRaise(true);
        info->setFixedSize(28, 28);
        const QString tip = infoTextOf(*_session->input(), zh);
        info->setToolTip(tip.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        info->setAccessibleName(tip);
        Icons::bindButtonIcon(info, QStringLiteral("info_outline"), ColorRole::onSurfaceVariant, 16);
        layout->addWidget(info);
    }
    // Offered only when a run has finished; after a failure the Retry button in the status box
    // does the same restart.
    if (done) {
        QToolButton *again = compactButton(QStringLiteral("ai-suggest-again"), QStringLiteral("refresh"),
                                           textOf(zh, "重新分析", "Re-analyze"));
        connect(again, &QToolButton::clicked, this, [this] { startDetached(_session->restart()); });
        layout->addWidget(again);
    }
    if (_config.onClose) {
        QToolButton *close = compactButton(QStringLiteral("ai-suggest-close"), QStringLiteral("close"), textOf(zh, "关闭", "Close"));
        connect(close, &QToolButton::clicked, this, [this] {
            if (_config.onClose)
                _config.onClose();
        });
        layout->addWidget(close);
    }
    return row;
}

// Content for the time when there is no readable suggestion: progress, the streaming answer, or
// the failure with a way to try again.
QWidget *SuggestView::buildStatus(bool zh)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ai-suggest-status"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    switch (_session->stage()) {
    case SuggestStage::fetching: {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new CircularProgress(14, 2));
        QLabel *label = styledLabel(textOf(zh, "正在补全正文…", "Fetching the full message…"), TextStyle::bodySmall,
                                    ColorRole::onSurfaceVariant);
        label->setObjectName(QStringLiteral("ai-suggest-fetching"));
        row->addWidget(label, 1);
        layout->addLayout(row);
        break;
    }
    case SuggestStage::analyzing:
        // The run may not exist yet; the box then stays empty until a later rebuild.
        if (_session->run())
            layout->addWidget(new AiStreamView(_session->run(), textOf(zh, "正在分析…", "Analyzing…"), 240));
        break;
    // A readable result is drawn by the summary and action builders, so nothing is added here.
    case SuggestStage::done:
        break;
    // Two failures share this stage. A run with its own error goes to the stream view; otherwise
    // the model did answer, but no suggestion could be read from it, and the raw reply is shown
    // instead.
    case SuggestStage::failed: {
        AiRun *run = _session->run();
        if (run && !run->error().isEmpty()) {
            layout->addWidget(new AiStreamView(run, textOf(zh, "正在分析…", "Analyzing…"), 240));
        } else {
            layout->addWidget(styledLabel(textOf(zh, "没能从模型的回答里读出建议：", "Couldn't read a suggestion out of the model's reply:"),
                                          TextStyle::bodySmall, ColorRole::error));
            // Prefers the answer stored with the unreadable result, then the text of the run, then
            // nothing.
            const QString raw = _session->result() && !_session->result()->readable ? _session->result()->rawAnswer
                                : run                                                ? run->text()
                                                                                     : QString();
            QLabel *rawLabel = styledLabel(raw, TextStyle::bodySmall, ColorRole::onSurface);
            rawLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            QWidget *rawBox = scrolling(rawLabel);
            rawBox->setObjectName(QStringLiteral("ai-suggest-raw"));
            // The height cap makes a long reply scroll inside its box instead of pushing Retry far
            // down.
            rawBox->setMaximumHeight(160);
            layout->addWidget(rawBox);
        }
        QPushButton *retry = makeButton(ButtonVariant::text, textOf(zh, "重试", "Retry"), QStringLiteral("refresh"));
        retry->setObjectName(QStringLiteral("ai-suggest-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(_session->restart()); });
        layout->addWidget(retry, 0, Qt::AlignLeft);
        break;
    }
    }
    // Takes up the spare height so the content stays at the top.
    layout->addStretch(1);
    return box;
}

// Holds the summary text and the key points. When both are missing it returns an empty box rather
// than null, so callers can add it to their layout unchecked and the column keeps its place.
QWidget *SuggestView::buildSummary(const Suggestion &suggestion, bool withTitle, bool zh)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ai-suggest-summary-section"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(0);
    if (suggestion.summary.isEmpty() && suggestion.points.isEmpty())
        return box;
    bool any = false;
    if (withTitle) {
        QLabel *title = styledLabel(textOf(zh, "摘要", "Summary"), TextStyle::titleSmall, ColorRole::onSurface);
        title->setObjectName(QStringLiteral("ai-suggest-summary-title"));
        layout->addWidget(title);
        layout->addSpacing(6);
    }
    if (!suggestion.summary.isEmpty()) {
        QLabel *summary = styledLabel(suggestion.summary, TextStyle::bodyMedium, ColorRole::onSurface);
        summary->setObjectName(QStringLiteral("ai-suggest-summary"));
        summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(summary);
        any = true;
    }
    for (int i = 0; i < suggestion.points.size(); ++i) {
        // A summary followed by three points gets gaps of 8, 4 and 4. Without a summary the first
        // point has no gap above it, and the later ones still get 4.
        if (any || i > 0)
            layout->addSpacing(i == 0 ? 8 : 4);
        auto *point = new QWidget;
        point->setObjectName(QStringLiteral("ai-suggest-point-%1").arg(i));
        auto *row = new QHBoxLayout(point);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new IconView(QStringLiteral("circle"), 6, ColorRole::primary), 0, Qt::AlignTop);
        QLabel *text = styledLabel(suggestion.points.at(i), TextStyle::bodySmall, ColorRole::onSurfaceVariant);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(text, 1);
        layout->addWidget(point);
    }
    layout->addStretch(1);
    return box;
}

// One full tile per choice, in the order of the model's ranking. With no choices only the heading
// remains.
QWidget *SuggestView::buildActions(const Suggestion &suggestion, bool zh)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ai-suggest-actions"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(8);
    QLabel *title = styledLabel(textOf(zh, "建议操作", "Suggested actions"), TextStyle::titleSmall, ColorRole::onSurface);
    title->setObjectName(QStringLiteral("ai-suggest-actions-title"));
    layout->addWidget(title);
    for (int i = 0; i < suggestion.choices.size(); ++i) {
        const SuggestionChoice choice = suggestion.choices.at(i);
        auto *tile = new ChoiceTile(choice, isTopPick(suggestion, i), zh);
        // The choice is captured by value because `suggestion` is a local of rebuild() and is gone
        // by the time of the click.
        connect(tile, &QAbstractButton::clicked, this, [this, choice] { pick(choice); });
        layout->addWidget(tile);
    }
    layout->addStretch(1);
    return box;
}

QWidget *SuggestView::buildRail(const Suggestion &suggestion, bool zh)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ai-suggest-rail"));
    auto *layout = new QVBoxLayout(box);
    // Side margins of 2 plus the 40 pixel button make 44, the fixed width rebuild() gives the
    // rail; change them together.
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(6);
    for (int i = 0; i < suggestion.choices.size(); ++i) {
        const SuggestionChoice choice = suggestion.choices.at(i);
        auto *button = new RailButton(choice, isTopPick(suggestion, i), zh);
        connect(button, &QToolButton::clicked, this, [this, choice] { pick(choice); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return box;
}

// Replaces the whole content and chooses among four bodies: two columns, the full page stack, the
// narrow summary with its rail, or the status alone. Nothing inside the old content, such as
// scroll position or focus, survives.
void SuggestView::rebuild()
{
    const bool zh = localizationsOf(this).isChinese();
    if (_content) {
        // Out of the tree at once (lookups by key see only the new content), freed later: a
        // button of the old content may be the one whose click led here.
        _content->hide();
        _content->setParent(nullptr);
        _content->deleteLater();
        _content = nullptr;
    }
    // Remembers which layout was built, so resizeEvent() compares against what is on screen.
    _builtTwoColumns = twoColumns();
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (QWidget *top = buildTopRow(zh)) {
        column->addWidget(top);
        column->addSpacing(6);
    }
    const bool parsed = hasParsedSuggestion();
    // A copy taken once for all builders below; it is empty when nothing was parsed and is then
    // not shown.
    const Suggestion suggestion = parsed ? _session->result()->suggestion : Suggestion{};
    QWidget *body = nullptr;
    if (_builtTwoColumns) {
        body = new QWidget;
        auto *row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        // The left column shows progress first and the summary later, while the right one stays
        // empty until there are actions, so the columns don't jump when the answer arrives.
        row->addWidget(scrolling(parsed ? buildSummary(suggestion, true, zh) : buildStatus(zh)), 1);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::VLine);
        divider->setObjectName(QStringLiteral("ai-suggest-divider"));
        KitTheme::bindColor(divider, ColorRole::outlineVariant);
        row->addWidget(divider);
        QWidget *right = scrolling(parsed ? buildActions(suggestion, zh) : new QWidget);
        // At the minimum of 720 the fixed 320 and two gaps of 12 leave 376 pixels for the left
        // column and the divider.
        right->setFixedWidth(320);
        row->addWidget(right);
    } else if (parsed && _config.fullPage) {
        auto *inner = new QWidget;
        auto *stack = new QVBoxLayout(inner);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        const bool hasSummary = !suggestion.summary.isEmpty() || !suggestion.points.isEmpty();
        // Skipped when empty, since the summary box would otherwise add only a gap above the
        // actions.
        if (hasSummary) {
            stack->addWidget(buildSummary(suggestion, true, zh));
            stack->addSpacing(8);
        }
        stack->addWidget(buildActions(suggestion, zh));
        stack->addStretch(1);
        // One scroll area holds both parts, so the page scrolls as a whole; in the other parsed
        // layouts each side scrolls by itself.
        body = scrolling(inner);
    } else if (parsed) {
        body = new QWidget;
        auto *row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The title is dropped here to save height in the narrow dock.
        row->addWidget(scrolling(buildSummary(suggestion, false, zh)), 1);
        QWidget *rail = scrolling(buildRail(suggestion, zh));
        rail->setFixedWidth(44);
        row->addWidget(rail);
    } else {
        body = scrolling(buildStatus(zh));
    }
    column->addWidget(body, 1);
    layout()->addWidget(content);
    _content = content;
}

// The arguments are taken by value because the coroutine outlives the caller's statement.
// `context` is a plain pointer and is read only before the wait, so it may be deleted while the
// page is open.
QCoro::Task<std::optional<SuggestionChoice>> showSuggestPage(QWidget *context, SuggestStart start,
                                                             SuggestRefresh refresh, MailRow row,
                                                             std::optional<QString> sourceLabel, bool canStar)
{
    if (!context)
        co_return std::nullopt;
    QWidget *window = context->window();
    const bool zh = localizationsOf(context).isChinese();
    // The page is a child of the window but in no layout, so it lies over the existing content. It
    // may be deleted in several ways, hence the guarded pointer in the callbacks.
    QPointer<QWidget> page = new QWidget(window);
    page->setObjectName(QStringLiteral("ai-suggest-page"));
    // The filled background hides the screen underneath.
    page->setAutoFillBackground(true);
    KitTheme::bindColor(page, ColorRole::surface, QPalette::Window);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("ai-suggest-page-bar"));
    bar->setFixedHeight(56);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 0, 12, 0);
    barLayout->setSpacing(4);
    auto *back = new IconButton(QStringLiteral("arrow_back"), textOf(zh, "返回", "Back"), ColorRole::onSurface, 24, bar);
    back->setObjectName(QStringLiteral("ai-suggest-page-back"));
    barLayout->addWidget(back);
    barLayout->addWidget(new AiPanelHeader(textOf(zh, "AI 建议", "AI suggestions"), sourceLabel, bar), 1);
    layout->addWidget(bar);

    // The callbacks capture copies of this completer while the future is taken from the local one,
    // so all copies must share one state.
    Completer<std::optional<SuggestionChoice>> picked;
    SuggestView::Config config;
    config.mail = std::move(row);
    config.canStar = canStar;
    config.refresh = std::move(refresh);
    config.start = std::move(start);
    // The page's own bar carries the title and source label, and its back button takes the place
    // of the view's close button.
    config.showTitle = false;
    config.fullPage = true;
    config.onPick = [page, picked](const SuggestionChoice &choice) mutable {
        // The choice is delivered before the page is deleted, because the page's destruction
        // completes with "no choice" and must come second.
        picked.complete(choice);
        if (page)
            page->deleteLater();
    };
    auto *view = new SuggestView(std::move(config), page);
    auto *body = new QWidget(page);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 8, 16, 16);
    bodyLayout->addWidget(view);
    layout->addWidget(body, 1);
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        // Deletion is deferred because the back button, a child of the page, is still sending its
        // signal.
        if (page)
            page->deleteLater();
    });
    // Catches every way out, including the closing of the window, so the waiting caller always
    // resumes. After a pick this is the second completion, and the first has to be the one that
    // counts.
    QObject::connect(page, &QObject::destroyed, [picked]() mutable { picked.complete(std::nullopt); });
    // Alt+Left and the mouse's back button leave like the back button; so does Escape.
    BackGestures::install(page, [page] {
        if (page)
            page->deleteLater();
        return true;
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    // Limits Escape to the time when focus is inside the page; the setFocus() call below puts it
    // there on opening.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, page, [page] {
        if (page)
            page->deleteLater();
    });
    // Follows the window's size.
    struct Follower : QObject {
        QPointer<QWidget> page;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (page && event->type() == QEvent::Resize)
                page->setGeometry(static_cast<QWidget *>(watched)->rect());
            // Returning false only observes the event, so the window still handles its own resize.
            return false;
        }
    };
    auto *follower = new Follower;
    follower->page = page;
    // The page owns the follower, so both go together, and Qt drops a deleted event filter from
    // the window by itself.
    follower->setParent(page);
    window->installEventFilter(follower);
    // The filter reacts only to later resizes, so the first size is set by hand; raise() then puts
    // the page above its siblings.
    page->setGeometry(window->rect());
    page->show();
    page->raise();
    back->setFocus();
    auto waiting = picked.future();
    // Suspends here until the pick or the page's destruction, without blocking the event loop.
    co_return co_await waiting;
}
