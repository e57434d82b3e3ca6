/*
 * Asks the user for a reminder time in a bottom sheet and hands it back as an optional date and
 * time. ask() fills the sheet with quick options and a custom entry; either one stores its time in
 * a shared slot and dismisses the sheet, and the closing resumes ask(), which returns the slot.
 * The custom entry runs pickCustom(), which calls two replaceable pickers in turn, by default the
 * modal dialogs built by pickerDialog() and awaited by answered(). install() must run before the
 * action runner can use this sheet.
 */
#include "features/ai/ui/remind_sheet.h"

#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/remind_options.h"
#include "features/ai/ui/mail_action_runner.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Opens `dialog` with open() (no nested event loop) and waits for its answer.
QCoro::Task<bool> answered(QPointer<QDialog> dialog)
{
    // The dialog deletes itself after closing, so callers must copy out what they need while it is
    // being accepted.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<bool> answer;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [answer](int result) mutable { answer.complete(result == QDialog::Accepted); });
    // If the dialog is destroyed without finishing, for example with its parent window, this
    // answers false so that the caller does not wait forever.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(false); });
    dialog->open();
    auto waiting = answer.future();
    co_return co_await waiting;
}

// Takes over `field` by making it a child of the dialog, so it is deleted with the dialog. A null
// context gives a dialog without a parent. The button names derive from `name`:
// "remind-date-dialog" gives "remind-date-dialog-ok" and "remind-date-dialog-cancel".
QDialog *pickerDialog(QWidget *context, const QString &name, QWidget *field, bool zh)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(name);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    field->setParent(dialog);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(zh ? QStringLiteral("取消") : QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(name + QStringLiteral("-cancel"));
    QPushButton *ok = buttons->addButton(zh ? QStringLiteral("确定") : QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(name + QStringLiteral("-ok"));
    // Enter accepts the dialog unless another button takes the key.
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Gives the accepted date, or none on cancel. The calendar itself keeps the choice between `first`
// and `last`, both included.
QCoro::Task<std::optional<QDate>> dialogDate(QWidget *context, QDate first, QDate initial, QDate last)
{
    const bool zh = localizationsOf(context).isChinese();
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("remind-date"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    QPointer<QDialog> dialog = pickerDialog(context, QStringLiteral("remind-date-dialog"), calendar, zh);
    // Read on accept: the dialog deletes itself once it is finished.
    auto picked = std::make_shared<QDate>();
    QObject::connect(dialog, &QDialog::accepted, calendar, [calendar, picked] { *picked = calendar->selectedDate(); });
    auto asking = answered(dialog);
    const bool ok = co_await asking;
    // A default QDate is invalid, so a slot that was not written counts as no answer.
    if (!ok || !picked->isValid())
        co_return std::nullopt;
    co_return *picked;
}

// Works like dialogDate() for a time of day. Midnight is a valid QTime and is returned as a
// choice; only the default, unset QTime counts as none.
QCoro::Task<std::optional<QTime>> dialogTime(QWidget *context, QTime initial)
{
    const bool zh = localizationsOf(context).isChinese();
    auto *edit = new QTimeEdit(initial);
    edit->setObjectName(QStringLiteral("remind-time"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    QPointer<QDialog> dialog = pickerDialog(context, QStringLiteral("remind-time-dialog"), edit, zh);
    auto picked = std::make_shared<QTime>();
    QObject::connect(dialog, &QDialog::accepted, edit, [edit, picked] { *picked = edit->time(); });
    auto asking = answered(dialog);
    const bool ok = co_await asking;
    if (!ok || !picked->isValid())
        co_return std::nullopt;
    co_return *picked;
}

// Returns a reference to one process-wide slot, created with the dialog version on first use, so
// setPickers() can assign to it. timePicker() does the same.
RemindSheet::DatePicker &datePicker()
{
    static RemindSheet::DatePicker picker = dialogDate;
    return picker;
}

RemindSheet::TimePicker &timePicker()
{
    static RemindSheet::TimePicker picker = dialogTime;
    return picker;
}

QPushButton *entry(QWidget *parent, const QString &key, const QString &label, const QString &icon)
{
    QPushButton *button = makeButton(ButtonVariant::text, label, icon, parent);
    button->setObjectName(key);
    setButtonStyleSheet(button, QStringLiteral("text-align: left; padding: 10px 16px;"));
    return button;
}

// The custom entry: a date, then a time; either picker cancelled leaves the sheet open.
QCoro::Task<void> pickCustom(QPointer<QWidget> content, QDateTime now, std::function<void(QDateTime)> done)
{
    // `content` is tested after each picker because the sheet can be closed while a dialog is
    // open; its answer is then dropped.
    const QDate today = now.date();
    // The last date offered is 1 January two years ahead: from 10 March 2025 that is 1 January
    // 2027.
    auto askingDate = datePicker()(content, today, today, QDate(today.year() + 2, 1, 1));
    const std::optional<QDate> date = co_await askingDate;
    if (!date || !content)
        co_return;
    // The time picker starts at the current hour and minute, with the seconds cut off.
    auto askingTime = timePicker()(content, QTime(now.time().hour(), now.time().minute()));
    const std::optional<QTime> time = co_await askingTime;
    if (!time || !content)
        co_return;
    // Seconds are zero in the result, so 14:30 means 14:30:00 local time.
    done(QDateTime(*date, QTime(time->hour(), time->minute())));
}

} // namespace

namespace RemindSheet {

// An empty function restores the matching default dialog, so a test can undo its replacement by
// passing empty ones.
void setPickers(DatePicker date, TimePicker time)
{
    datePicker() = date ? std::move(date) : DatePicker(dialogDate);
    timePicker() = time ? std::move(time) : TimePicker(dialogTime);
}

// A null context gives none at once. Both the quick options and the custom pickers work from the
// same `now`, however long the sheet stays open.
QCoro::Task<std::optional<QDateTime>> ask(QWidget *context, QDateTime now)
{
    if (!context)
        co_return std::nullopt;
    const bool zh = localizationsOf(context).isChinese();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("remind-sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 4, 8, 12);
    layout->setSpacing(2);
    auto *title = new QLabel(zh ? QStringLiteral("什么时候提醒你？") : QStringLiteral("When should we remind you?"), content);
    title->setObjectName(QStringLiteral("remind-title"));
    title->setContentsMargins(16, 4, 16, 8);
    applyTextStyle(title, TextStyle::titleMedium);
    layout->addWidget(title);

    // Shared with the button handlers and with a custom pick that is still running, so the slot
    // stays valid for whichever of them ends last.
    auto chosen = std::make_shared<std::optional<QDateTime>>();
    QPointer<BottomSheet> sheet = BottomSheet::open(context, content);
    // Stores the time before dismissing, since ask() reads the slot as soon as the sheet has
    // closed.
    auto finish = [sheet, chosen](QDateTime at) {
        *chosen = at;
        if (sheet)
            sheet->dismiss();
    };
    for (const RemindOption &option : quickRemindOptions(now)) {
        QPushButton *button = entry(content, QStringLiteral("remind-") + enumName(option.kind),
                                    remindKindLabel(option.kind, zh), QStringLiteral("schedule"));
        QObject::connect(button, &QPushButton::clicked, content, [finish, at = option.at] { finish(at); });
        layout->addWidget(button);
    }
    QPushButton *custom = entry(content, QStringLiteral("remind-custom"), remindKindLabel(RemindKind::custom, zh),
                                QStringLiteral("edit_calendar"));
    // pickCustom() runs detached from the click and may outlast the sheet, so it gets a guarded
    // pointer instead of a plain one.
    QPointer<QWidget> guard(content);
    QObject::connect(custom, &QPushButton::clicked, content,
                     [guard, now, finish] { startDetached(pickCustom(guard, now, finish)); });
    layout->addWidget(custom);

    auto closing = BottomSheet::closedOf(sheet);
    co_await closing;
    co_return *chosen;
}

// The clock is read inside the lambda, so each request gets the time of that moment and not the
// time of installation.
void install()
{
    MailActionRunner::setRemindPicker([](QWidget *context) { return ask(context, QDateTime::currentDateTime()); });
}

} // namespace RemindSheet
