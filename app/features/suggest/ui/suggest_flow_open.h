#pragma once

#include "core/model/mail_row.h"
#include "platform/state/ref.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace SuggestFlow {
// Windows at least this wide show the suggestion in the dock under the mail detail.
constexpr int dockMinWindowWidth = 600;

// Opens the suggestion for `row` from the screen `context`: on a wide window it files the dock
// request (the mail detail opens the dock), on a narrow one it opens the full page and runs the
// picked action on the re-read row. Nothing when the dock is already open for the mail.
QCoro::Task<void> open(QWidget *context, Ref ref, MailRow row, std::function<void()> onDeleted = {});
} // namespace SuggestFlow
