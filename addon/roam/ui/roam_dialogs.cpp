/*
 * Builds the roaming dialogs on shared layout helpers and lets a coroutine wait for their result.
 * The receiving dialog also runs its side of a pairing: a timer polls the controller, whose
 * changed signal leads to onStatus, which records an error or starts adopt(), and render() redraws
 * from the status and _error. _finished is set once adoption or cancelling begins; from then on
 * polls and status changes are ignored. Its coroutines guard the dialog with a QPointer, since it
 * can be destroyed while they wait.
 */
#include "roam/ui/roam_dialogs.h"

#include "roam/roam_pairing.h"
#include "roam/roam_service.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tavrin {
namespace {

// The title serves twice, as window title and as a wrapping heading named after the dialog with
// "-title" added. The dialog owns the layout, to which callers append their rows.
QVBoxLayout *dialogLayout(QDialog *dialog, const QString &title, const QString &objectName)
{
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(340);
    dialog->setMaximumWidth(520);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *heading = plainLabel(title, dialog);
    heading->setObjectName(objectName + QStringLiteral("-title"));
    heading->setWordWrap(true);
    applyTextStyle(heading, TextStyle::titleLarge);
    layout->addWidget(heading);
    return layout;
}

QLabel *bodyText(const QString &text, QWidget *parent, const QString &objectName = {})
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::bodyMedium);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The stretch goes in first, so buttons added later gather on the right in the order they are
// added.
QHBoxLayout *buttonRow(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

QLabel *sasLabel(const QString &digits, QWidget *parent)
{
    auto *label = plainLabel(digits, parent);
    label->setObjectName(QStringLiteral("roam-sas-code"));
    QFont font = monospaceFont(34);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Completes with the dialog's result code, or with Rejected if the dialog is destroyed before it
// finishes.
QCoro::Task<int> runRoamDialog(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    // The dialog deletes itself after closing, so it must come from new, and the caller must not
    // delete it or count on it staying alive.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<int> result;
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) mutable { result.complete(code); });
    // Covers a dialog that goes away without finishing, for instance with its parent; the waiting
    // coroutine would otherwise never resume. After a normal close this signal follows finished,
    // so it relies on the Completer keeping its first result.
    QObject::connect(dialog, &QObject::destroyed, [result]() mutable { result.complete(QDialog::Rejected); });
    // Unlike exec(), open() returns at once and runs no nested event loop. Both connections are
    // made before it, so no early close is missed.
    dialog->open();
    auto waiting = result.future();
    const int code = co_await waiting;
    co_return code;
}

RoamRecoveryCodeDialog::RoamRecoveryCodeDialog(const RoamCopy &copy, const QString &code, QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *layout = dialogLayout(this, copy.recoveryTitle, QStringLiteral("roam-recovery-code-dialog"));
    auto *codeLabel = plainLabel(code, this);
    codeLabel->setObjectName(QStringLiteral("roam-recovery-code"));
    codeLabel->setFont(monospaceFont(20));
    // Keyboard selection is allowed as well, so the code can be copied without a mouse.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(codeLabel);
    layout->addWidget(bodyText(copy.recoveryWarning, this));
    _saved = new QCheckBox(copy.recoverySaved, this);
    _saved->setObjectName(QStringLiteral("roam-recovery-saved"));
    layout->addWidget(_saved);
    QHBoxLayout *row = buttonRow(layout);
    _confirm = makeButton(ButtonVariant::text, copy.confirm, {}, this);
    _confirm->setObjectName(QStringLiteral("roam-recovery-confirm"));
    _confirm->setEnabled(false);
    row->addWidget(_confirm);
    // Follows the box both ways: clearing the tick disables the button again.
    connect(_saved, &QCheckBox::toggled, _confirm, &QPushButton::setEnabled);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // No close button in the title bar: the code must be acknowledged.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

// The dialog's own controls can thus end it only with Accepted; runRoamDialog reports Rejected if
// it is destroyed while open.
void RoamRecoveryCodeDialog::reject()
{
    // Escape and the window's close do nothing until the code is saved, and then only what the
    // confirm button does.
    if (_saved->isChecked())
        accept();
}

RoamRecoveryInputDialog::RoamRecoveryInputDialog(const RoamCopy &copy, QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *layout = dialogLayout(this, copy.recoveryTitle, QStringLiteral("roam-recovery-input-dialog"));
    layout->addWidget(bodyText(copy.recoveryInputLabel, this));
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("roam-recovery-input"));
    _field->setAccessibleName(copy.recoveryInputLabel);
    _field->setPlaceholderText(copy.recoveryInputHint);
    // These hints reach only input methods and on-screen keyboards, so the handler below still has
    // to turn typed letters into capitals. The last one asks the input method not to store the
    // text.
    _field->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    _field->setFont(monospaceFont(16));
    // textEdited fires for the user's edits but not for setText, so the call inside does not
    // trigger this handler again.
    connect(_field, &QLineEdit::textEdited, _field, [field = _field](const QString &text) {
        // setText moves the cursor to the end. Typing "b" between "A" and "C" leaves the cursor at
        // 2; it is put back there after the text becomes "ABC", or the next letter would land
        // behind the "C".
        const int at = field->cursorPosition();
        field->setText(text.toUpper());
        field->setCursorPosition(at);
    });
    layout->addWidget(_field);
    QHBoxLayout *row = buttonRow(layout);
    auto *cancel = makeButton(ButtonVariant::text, copy.cancel, {}, this);
    cancel->setObjectName(QStringLiteral("roam-recovery-cancel"));
    _restore = makeButton(ButtonVariant::text, copy.restoreAction, {}, this);
    _restore->setObjectName(QStringLiteral("roam-recovery-restore"));
    _restore->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(_restore);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Accepting does not look at the text, so the caller can receive an empty or mistyped code.
    connect(_restore, &QPushButton::clicked, this, &QDialog::accept);
    connect(_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    _field->setFocus();
}

// The comparison is up to the user; no digits are checked here. Accepted means the confirm button
// was pressed, while cancel, Escape and closing the window give Rejected.
RoamSasDialog::RoamSasDialog(const RoamCopy &copy, const QString &sas, const QString &deviceName, QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *layout = dialogLayout(this, copy.sasTitle, QStringLiteral("roam-sas-dialog"));
    layout->addWidget(bodyText(deviceName, this, QStringLiteral("roam-sas-device")));
    layout->addWidget(sasLabel(sas, this));
    layout->addWidget(bodyText(copy.sasWarning, this));
    QHBoxLayout *row = buttonRow(layout);
    _cancel = makeButton(ButtonVariant::text, copy.cancel, {}, this);
    _cancel->setObjectName(QStringLiteral("roam-sas-cancel"));
    _send = makeButton(ButtonVariant::filled, copy.sasConfirm, {}, this);
    _send->setObjectName(QStringLiteral("roam-sas-send"));
    row->addWidget(_cancel);
    row->addWidget(_send);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_send, &QPushButton::clicked, this, &QDialog::accept);
}

RoamPendingPairingDialog::RoamPendingPairingDialog(const RoamCopy &copy, const QList<RoamPendingPairing> &pending,
                                                   QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *layout = dialogLayout(this, copy.pairingChooseDevice, QStringLiteral("roam-pending-dialog"));
    // One button for each request, named by position from "roam-pending-0". An empty list leaves
    // only the cancel button.
    for (int i = 0; i < pending.size(); ++i) {
        // Copied because the click handler runs long after this constructor, when the caller's
        // list may be gone.
        const RoamPendingPairing request = pending.at(i);
        auto *row = makeButton(ButtonVariant::text, request.deviceName, QStringLiteral("smartphone"), this);
        row->setObjectName(QStringLiteral("roam-pending-%1").arg(i));
        connect(row, &QPushButton::clicked, this, [this, request] {
            // Stored before accept(), so the choice is already in place when the finished signal
            // goes out.
            _chosen = request;
            accept();
        });
        layout->addWidget(row);
    }
    QHBoxLayout *buttons = buttonRow(layout);
    auto *cancel = makeButton(ButtonVariant::text, copy.cancel, {}, this);
    cancel->setObjectName(QStringLiteral("roam-pending-cancel"));
    buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

RoamReceivePairingDialog::RoamReceivePairingDialog(const RoamCopy &copy, RoamService *service,
                                                   RoamPairingController *controller, QWidget *parent)
    : QDialog(parent), _copy(copy), _service(service), _controller(controller)
{
    QVBoxLayout *layout = dialogLayout(this, copy.pairingTitle, QStringLiteral("roam-receive-dialog"));
    _title = bodyText(QString(), this, QStringLiteral("roam-receive-state"));
    _code = sasLabel(QStringLiteral("------"), this);
    _text = bodyText(QString(), this, QStringLiteral("roam-receive-text"));
    _progress = new CircularProgress(20, 2.5, this);
    _progress->setObjectName(QStringLiteral("roam-receive-progress"));
    layout->addWidget(_title);
    layout->addWidget(_code);
    layout->addWidget(_progress, 0, Qt::AlignHCenter);
    layout->addWidget(_text);
    QHBoxLayout *row = buttonRow(layout);
    _button = makeButton(ButtonVariant::text, copy.cancel, {}, this);
    _button->setObjectName(QStringLiteral("roam-receive-button"));
    row->addWidget(_button);
    connect(_button, &QPushButton::clicked, this, [this] {
        // The button has two roles: once an error is shown it just closes the dialog, before that
        // it cancels the pairing and closes afterwards.
        if (_error) {
            done(QDialog::Rejected);
            return;
        }
        startDetached(cancelPairing(), [](std::exception_ptr) {});
    });
    _timer = new QTimer(this);
    _timer->setInterval(kPollMs);
    connect(_timer, &QTimer::timeout, this, &RoamReceivePairingDialog::poll);
    // Without a controller there is nothing to follow: polls return at once and render() draws a
    // default status.
    if (_controller)
        connect(_controller, &RoamPairingController::changed, this, &RoamReceivePairingDialog::onStatus);
    _timer->start();
    render();
    // The first poll waits for the event loop because poll() does nothing while the dialog is
    // hidden, as it still is here. Without this call, the first request would come only after a
    // full interval.
    QTimer::singleShot(0, this, &RoamReceivePairingDialog::poll);
}

RoamReceivePairingDialog::~RoamReceivePairingDialog()
{
    _timer->stop();
}

// Using click() keeps both roles of the button: Escape closes the dialog after an error and
// cancels the pairing before one.
void RoamReceivePairingDialog::reject()
{
    // Escape: the same as the cancel button, which is off while the keys are being adopted.
    if (_button->isEnabled())
        _button->click();
}

void RoamReceivePairingDialog::poll()
{
    if (_finished || !_controller || !isVisible())
        return;
    // The outcome arrives through the controller's changed signal. An exception is dropped here;
    // the next tick polls again while the timer runs.
    startDetached(_controller->pollAsNewDevice(), [](std::exception_ptr) {});
}

void RoamReceivePairingDialog::onStatus()
{
    if (_finished || !_controller)
        return;
    const RoamPairingState state = _controller->status().state;
    switch (state) {
    case RoamPairingState::expired:
    case RoamPairingState::cancelled:
    case RoamPairingState::failed:
        _timer->stop();
        // From here on render() shows only this text, and the button closes the dialog.
        _error = state == RoamPairingState::expired     ? _copy.pairingExpired
                 : state == RoamPairingState::cancelled ? _copy.pairingCancelled
                                                        : _copy.pairingFailed;
        break;
    case RoamPairingState::done:
        // Set before adopt() starts, so a further status change or poll cannot begin a second
        // adoption.
        _finished = true;
        _timer->stop();
        startDetached(adopt(), [](std::exception_ptr) {});
        break;
    default:
        break;
    }
    render();
}

QCoro::Task<void> RoamReceivePairingDialog::adopt()
{
    QPointer<RoamReceivePairingDialog> self(this);
    const RoamPairingStatus status = _controller ? _controller->status() : RoamPairingStatus{};
    // Both keys and the service are needed; if one is absent, the pairing is shown as failed and
    // nothing is adopted.
    if (!status.dek || !status.rk || !_service) {
        _error = _copy.pairingFailed;
        render();
        co_return;
    }
    // The controller is used only before the wait, so it need not outlive the adoption.
    auto adopting = _service->adoptPairedKeys(*status.dek, *status.rk, _controller->staticPrivateKey(),
                                              _controller->staticPublicKey());
    const RoamEnableResult result = co_await std::move(adopting);
    // If the dialog went away during the wait, the result of the adoption stands and only its
    // display is skipped.
    if (!self)
        co_return;
    if (result.ok) {
        done(QDialog::Accepted);
        co_return;
    }
    // _finished stays set, so there is no second attempt in this dialog; the user can only close
    // it.
    _error = result.failure ? roamFailureText(_copy, result.failure) : _copy.pairingFailed;
    render();
}

QCoro::Task<void> RoamReceivePairingDialog::cancelPairing()
{
    QPointer<RoamReceivePairingDialog> self(this);
    // Set before the controller is told, so that a cancelled status raised by cancel() is not
    // shown as an error by onStatus.
    _finished = true;
    _timer->stop();
    if (_controller) {
        auto cancelling = _controller->cancel();
        co_await std::move(cancelling);
    }
    if (self)
        done(QDialog::Rejected);
}

QString RoamReceivePairingDialog::shownText() const
{
    return plainTextOf(_text);
}

void RoamReceivePairingDialog::render()
{
    // An error outranks the controller's status, which may still say done when adoption has
    // failed.
    if (_error) {
        _title->hide();
        _code->hide();
        _progress->hide();
        setPlainText(_text, *_error);
        _button->setText(_copy.close);
        // The done state switches the button off. Without this line a failed adoption would leave
        // a dialog that neither the button nor Escape could close.
        _button->setEnabled(true);
        return;
    }
    const RoamPairingStatus status = _controller ? _controller->status() : RoamPairingStatus{};
    const bool comparing = status.state == RoamPairingState::sasCompare;
    _title->setVisible(comparing);
    setPlainText(_title, _copy.sasTitle);
    _code->setVisible(comparing);
    // Dashes stand in until the controller has a code; the label is visible only during the
    // comparison.
    setPlainText(_code, status.sas.value_or(QStringLiteral("------")));
    // The spinner marks the states in which the user just waits, adoption after done included. It
    // is hidden while the codes are compared and in the failed end states.
    _progress->setVisible(status.state == RoamPairingState::done || status.state == RoamPairingState::idle
                          || status.state == RoamPairingState::waitingPeer);
    QString text;
    switch (status.state) {
    case RoamPairingState::sasCompare: text = _copy.sasWarning; break;
    case RoamPairingState::done: text = _copy.pairingDone; break;
    case RoamPairingState::cancelled: text = _copy.pairingCancelled; break;
    case RoamPairingState::failed: text = _copy.pairingFailed; break;
    case RoamPairingState::expired: text = _copy.pairingExpired; break;
    case RoamPairingState::idle:
    case RoamPairingState::waitingPeer: text = _copy.pairingWaiting; break;
    }
    setPlainText(_text, text);
    _button->setText(_copy.cancel);
    // Adoption cannot be cancelled midway. As reject() checks this button, Escape is blocked for
    // that time too.
    _button->setEnabled(status.state != RoamPairingState::done);
}

} // namespace tavrin
