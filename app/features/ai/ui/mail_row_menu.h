#pragma once

#include "core/model/mail_row.h"
#include "platform/state/ref.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// The context menu of a mail row: read or unread, star or unstar, AI suggestions and delete,
// for one mail or for a selection of at least two. With a position it pops up there (right
// click); without one (a long press) the single mail's entries open as a modal bottom sheet,
// whose rows are named "sheet-" followed by the entry's name. The chosen entry runs
// through the MailActionRunner; AI suggestions (single mails only, and only where the
// assistant is offered for the mail) go to `onSuggest`.
namespace MailRowMenu {
QCoro::Task<void> show(QWidget *context, Ref ref, MailRow row, std::function<void(const MailRow &)> onSuggest,
                       std::optional<QPoint> at = std::nullopt, QList<MailRow> batch = {});

// The menu that show() opens (for tests and the screens' pictures); the entries' object
// names are "row-menu-read", "row-menu-star", "row-menu-suggest" (with `suggest` and no
// batch) and "row-menu-delete".
QMenu *build(QWidget *parent, const MailRow &row, const QList<MailRow> &batch, bool zh, bool suggest = false);
} // namespace MailRowMenu
