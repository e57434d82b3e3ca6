/*
 * Asks for a link address in a window-modal dialog and applies the answer to the compose body.
 * `editLink` remembers the selection and awaits `ask`, which opens the dialog and suspends until
 * its finished or destroyed signal completes the answer. Inside the dialog, `submit` or the remove
 * button stores a result and then accepts; any other way out leaves no result. A scripted answer,
 * if one is set, is consumed by the next `ask` and drives the same widgets.
 */
#include "features/compose/editor/ui/link_dialog.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/link_insert.h"
#include "platform/async/completer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// `typed` goes into the address field before `button` is pressed, also for remove and cancel,
// where it has no effect on the result.
struct ScriptedAnswer {
    QString typed;
    LinkDialog::Button button;
};

// One slot for the whole process: a later `setNextAnswer` replaces an answer that has not been
// used yet.
std::optional<ScriptedAnswer> &nextAnswer()
{
    static std::optional<ScriptedAnswer> answer;
    return answer;
}

} // namespace

// The dialog does not show this text itself; it only runs the invalid-address callback, and the
// caller chooses how to report it.
QString invalidLinkMessage()
{
    return QStringLiteral("这个地址不能用（只支持 http / https / mailto / tel）");
}

LinkDialog::LinkDialog(const std::optional<QString> &current, std::function<void()> invalidAddress, QWidget *parent)
    : QDialog(parent), _invalidAddress(std::move(invalidAddress))
{
    setObjectName(QStringLiteral("link-dialog"));
    setWindowTitle(QStringLiteral("链接"));
    setAccessibleName(QStringLiteral("链接"));
    setModal(true);
    setMinimumWidth(360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto *title = plainLabel(QStringLiteral("链接"), this);
    applyTextStyle(title, TextStyle::titleLarge);
    layout->addWidget(title);

    _input = new QLineEdit(current.value_or(QString()), this);
    _input->setObjectName(QStringLiteral("link-input"));
    _input->setAccessibleName(QStringLiteral("链接地址"));
    _input->setPlaceholderText(QStringLiteral("example.com"));
    _input->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(_input);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Without a current link `_remove` stays null, so users of `removeButton()` must check it.
    if (current && !current->isEmpty()) {
        _remove = makeButton(ButtonVariant::text, QStringLiteral("移除链接"), {}, this);
        _remove->setObjectName(QStringLiteral("link-remove"));
        // Push buttons in a dialog are auto-default unless told otherwise and could then take
        // Enter over from the default button.
        _remove->setAutoDefault(false);
        connect(_remove, &QPushButton::clicked, this, [this] {
            // Bypasses `submit`, so text typed in the field is neither checked nor used.
            _result = LinkResult{std::nullopt, true};
            accept();
        });
        buttons->addWidget(_remove);
    }
    buttons->addStretch(1);
    QPushButton *cancel = makeButton(ButtonVariant::text, QStringLiteral("取消"), {}, this);
    cancel->setObjectName(QStringLiteral("link-cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    // Enter in the field presses the default button, so it submits once.
    _ok = makeButton(ButtonVariant::filled, QStringLiteral("确定"), {}, this);
    _ok->setObjectName(QStringLiteral("link-ok"));
    _ok->setDefault(true);
    connect(_ok, &QPushButton::clicked, this, &LinkDialog::submit);
    buttons->addWidget(_ok);
    layout->addLayout(buttons);

    _input->setFocus();
}

void LinkDialog::submit()
{
    const std::optional<QString> address = LinkInsert::normalize(_input->text());
    // Returning without `accept` keeps the dialog open with the typed text, and `_result` stays
    // empty.
    if (!address) {
        if (_invalidAddress)
            _invalidAddress();
        return;
    }
    // Has to be set before `accept`, because the finished handler in `ask` reads it while `accept`
    // is still running.
    _result = LinkResult{address, false};
    accept();
}

QCoro::Task<std::optional<LinkResult>> LinkDialog::ask(QWidget *parent, std::optional<QString> current,
                                                       std::function<void()> invalidAddress)
{
    QPointer<LinkDialog> dialog = new LinkDialog(current, std::move(invalidAddress), parent ? parent->window() : nullptr);
    // Closing also deletes the dialog, so the code below holds it through a `QPointer`.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<std::optional<LinkResult>> answer;
    // An ordinary close reaches this handler first and the destroyed handler later, so the answer
    // is completed twice and the first completion has to be the one that counts.
    connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) mutable {
        answer.complete(result == QDialog::Accepted && dialog ? dialog->linkResult() : std::nullopt);
    });
    // A dialog destroyed with its parent never finishes: that counts as no result.
    connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
    dialog->open();
    dialog->input()->setFocus();
    // The exchange empties the slot at once, so one scripted answer cannot reach a second dialog.
    if (const std::optional<ScriptedAnswer> scripted = std::exchange(nextAnswer(), std::nullopt)) {
        // Runs on a later turn of the event loop, after this coroutine has started to wait; with
        // the dialog as context it is dropped if the dialog goes away first.
        QTimer::singleShot(0, dialog, [dialog, scripted = *scripted] {
            if (!dialog)
                return;
            dialog->input()->setText(scripted.typed);
            switch (scripted.button) {
            case Button::ok:
                dialog->okButton()->click();
                break;
            case Button::remove:
                // With no link to remove there is no button, and the dialog simply stays open.
                if (dialog->removeButton())
                    dialog->removeButton()->click();
                break;
            case Button::cancel:
                dialog->reject();
                break;
            }
        });
    }
    auto waiting = answer.future();
    const std::optional<LinkResult> result = co_await waiting;
    co_return result;
}

void LinkDialog::setNextAnswer(const QString &typed, Button button)
{
    nextAnswer() = ScriptedAnswer{typed, button};
}

void LinkDialog::clearNextAnswer()
{
    nextAnswer().reset();
}

QCoro::Task<> editLink(QWidget *parent, DeltaController *controller, std::function<void()> focusBody,
                       std::function<void()> invalidAddress)
{
    // The controller may be destroyed while the dialog is open, so after the await only the guard
    // is used.
    QPointer<DeltaController> guard(controller);
    if (!controller)
        co_return;
    // A copy, because the live selection may change while the dialog is open or when focus returns
    // to the body.
    const DeltaController::Selection remembered = controller->selection();
    auto asking = LinkDialog::ask(parent, controller->selectionStyle().text(u"link"), std::move(invalidAddress));
    const std::optional<LinkResult> result = co_await asking;
    if (!guard)
        co_return;
    // Comes before the check for a result, so focus also returns after a cancel.
    if (focusBody)
        focusBody();
    if (!result)
        co_return;
    if (result->remove)
        LinkInsert::clear(*guard, remembered);
    else if (result->address)
        LinkInsert::apply(*guard, remembered, *result->address);
}
