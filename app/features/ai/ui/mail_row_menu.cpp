/*
 * Builds the read, star, suggestion and delete entries for a mail or a selection, waits for one to
 * be picked and carries it out. build() makes the entries as a QMenu; show() pops that menu up at
 * a point or, without one, calls showSheet(), which copies the same menu's actions into sheet
 * buttons. Both ways end in an entry's object name, or an empty string when nothing was picked,
 * and show() maps that name to a MailAction. show() is a coroutine, so it tests its guarded
 * context again after waiting for the settings and for the choice.
 */
#include "features/ai/ui/mail_row_menu.h"

#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/ai/ai_providers.h"
#include "features/ai/ui/mail_action_runner.h"
#include "features/mail_list/batch_targets.h"
#include "features/suggest/suggest_flow.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/completer.h"
#include "platform/state/await_value.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A non-zero `unread` counts as read here, and 0 as not yet read.
bool isRead(const MailRow &row)
{
    return row.unread != 0;
}

bool isStarred(const MailRow &row)
{
    return row.isStar == 1;
}

// The row whose state names a toggle entry: for a batch, the first row the toggle would
// change, else the first row.
const MailRow &leadRow(const MailRow &row, const QList<MailRow> &batch, bool (*matches)(const MailRow &))
{
    // The result refers to `row` or to an element of `batch`, so both must outlive its use.
    if (batch.isEmpty())
        return row;
    // For a batch of read, unread, read this returns the second row, so the entry says "Mark
    // read". If the whole batch is read, the loop finds nothing and the first row gives "Mark
    // unread".
    for (const MailRow &candidate : batch)
        if (!matches(candidate))
            return candidate;
    return batch.first();
}

} // namespace

namespace MailRowMenu {

// The caller owns the menu when `parent` is null, as in showSheet(). An empty `batch` means the
// entries are for `row` alone; otherwise `row` has no influence on the labels.
QMenu *build(QWidget *parent, const MailRow &row, const QList<MailRow> &batch, bool zh, bool suggest)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("mailRowMenu"));
    const QColor color = KitTheme::theme().color(ColorRole::onSurfaceVariant);
    // A batch of three adds " (3 selected)" to each label; a single mail adds nothing.
    const QString suffix = batch.isEmpty() ? QString()
                           : zh            ? QStringLiteral("（已选 %1 封）").arg(batch.size())
                                           : QStringLiteral(" (%1 selected)").arg(batch.size());
    // The key becomes the action's object name, which show() later compares to find out what was
    // picked, so the keys here and there must stay the same.
    auto add = [&](const QString &key, const QString &label, const QString &icon) {
        QAction *action = menu->addAction(Icons::icon(icon, color, 20), label + suffix);
        action->setObjectName(key);
        return action;
    };
    // The label names the change to come, not the present state: a read lead row offers "Mark
    // unread".
    const bool read = isRead(leadRow(row, batch, isRead));
    add(QStringLiteral("row-menu-read"),
        read ? (zh ? QStringLiteral("标记未读") : QStringLiteral("Mark unread")) : (zh ? QStringLiteral("标记已读") : QStringLiteral("Mark read")),
        read ? QStringLiteral("mark_email_unread") : QStringLiteral("mark_email_read"));
    const bool starred = isStarred(leadRow(row, batch, isStarred));
    add(QStringLiteral("row-menu-star"),
        starred ? (zh ? QStringLiteral("取消星标") : QStringLiteral("Unstar")) : (zh ? QStringLiteral("标星") : QStringLiteral("Star")),
        starred ? QStringLiteral("star") : QStringLiteral("star_outline"));
    if (suggest && batch.isEmpty())
        add(QStringLiteral("row-menu-suggest"), zh ? QStringLiteral("AI 建议") : QStringLiteral("AI suggestions"),
            QStringLiteral("auto_awesome"));
    add(QStringLiteral("row-menu-delete"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"),
        QStringLiteral("delete_outline"));
    return menu;
}

static QCoro::Task<QString> showSheet(QWidget *context, MailRow row, bool zh, bool suggest)
{
    // The entries of the menu, for the one mail, as rows of a modal sheet: icon, then label.
    auto *entries = build(nullptr, row, {}, zh, suggest);
    auto *list = new QWidget();
    list->setObjectName(QStringLiteral("mailRowSheet"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(0);
    // Shared between the click handlers and this coroutine. It stays empty unless a button is
    // clicked, so closing the sheet in another way returns an empty string.
    auto chosen = std::make_shared<QString>();
    QPointer<BottomSheet> sheet = BottomSheet::open(context, list, 0.6);
    if (!sheet) {
        // The menu has no parent, so it is deleted by hand on this path and again after its
        // actions have been copied.
        delete entries;
        co_return QString();
    }
    for (QAction *action : entries->actions()) {
        auto *entry = makeButton(ButtonVariant::text, action->text(), QString(), list);
        entry->setIcon(action->icon());
        entry->setIconSize(QSize(20, 20));
        entry->setObjectName(QStringLiteral("sheet-") + action->objectName());
        entry->setMinimumHeight(48);
        setButtonStyleSheet(entry, QStringLiteral("text-align: left; padding: 10px 12px;"));
        column->addWidget(entry);
        const QString key = action->objectName();
        // The key is stored before the sheet is dismissed, because closing is what lets the
        // coroutine go on and read it.
        QObject::connect(entry, &QPushButton::clicked, list, [sheet, chosen, key] {
            *chosen = key;
            if (sheet)
                sheet->dismiss();
        });
    }
    delete entries;
    auto closed = BottomSheet::closedOf(sheet);
    co_await closed;
    co_return *chosen;
}

QCoro::Task<void> show(QWidget *context, Ref ref, MailRow row, std::function<void(const MailRow &)> onSuggest,
                       std::optional<QPoint> at, QList<MailRow> batch)
{
    // The context can be destroyed while the coroutine is suspended; the QPointer then turns null
    // and the function stops quietly.
    QPointer<QWidget> guard(context);
    if (!guard)
        co_return;
    std::optional<AiSettings> settings;
    try {
        auto loading = awaitValue(ref, aiSettingsProvider);
        settings = co_await loading;
    } catch (...) {
        // Unreadable AI settings hide the suggestion entry, nothing else.
    }
    if (!guard)
        co_return;
    // A selection of one is handled as the single mail `row`, with no count in the labels and with
    // suggestions possible.
    if (batch.size() < 2)
        batch.clear();
    // The tests run from left to right, so the channel is looked up only for a single mail with a
    // handler.
    const bool suggest = onSuggest && batch.isEmpty() && SuggestFlow::visible(row, settings, SuggestFlow::channelConfigured(ref));
    const bool zh = localizationsOf(guard).isChinese();
    QString entry;
    if (at) {
        QPointer<QMenu> menu = build(guard, row, batch, zh, suggest);
        // The menu deletes itself after closing, which is why it is held through a QPointer.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Three handlers share this completer and more than one can fire for the same menu, so the
        // order in which they complete it decides the result.
        Completer<QString> chosen;
        QObject::connect(menu, &QMenu::triggered, menu, [chosen](QAction *action) mutable { chosen.complete(action->objectName()); });
        QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, chosen]() mutable {
            // A triggered entry arrives after the menu hides; let it come first.
            QMetaObject::invokeMethod(menu, [chosen]() mutable { chosen.complete(QString()); }, Qt::QueuedConnection);
        });
        // Covers a menu destroyed without being hidden first, for example along with its parent.
        // The connection has no receiver object, and without it the wait below might not end.
        QObject::connect(menu, &QObject::destroyed, [chosen]() mutable { chosen.complete(QString()); });
        menu->popup(*at);
        auto waiting = chosen.future();
        entry = co_await waiting;
    } else {
        auto picking = showSheet(guard, row, zh, suggest);
        entry = co_await picking;
    }
    if (entry.isEmpty() || !guard)
        co_return;
    // Suggestions go back to the caller and skip the action runner.
    if (entry == QLatin1String("row-menu-suggest")) {
        if (onSuggest)
            onSuggest(row);
        co_return;
    }

    MailAction action = MailAction::none;
    // A single mail is wrapped in a one-row list so that the same target functions serve both
    // cases. The const reference keeps the temporary list alive until the end of the function.
    const QList<MailRow> &rows = batch.isEmpty() ? QList<MailRow>{row} : batch;
    if (entry == QLatin1String("row-menu-read"))
        action = batchReadTarget(rows);
    else if (entry == QLatin1String("row-menu-star"))
        action = batchStarTarget(rows);
    else if (entry == QLatin1String("row-menu-delete"))
        action = MailAction::remove;
    // The single path wraps the action in a SuggestionChoice with its other fields empty; the
    // batch path passes the action itself along with the rows.
    if (batch.isEmpty()) {
        auto running = MailActionRunner::execute(guard, ref, row, SuggestionChoice{action, {}, {}, {}});
        co_await running;
    } else {
        auto running = MailActionRunner::executeBatch(guard, ref, action, batch);
        co_await running;
    }
}

} // namespace MailRowMenu
