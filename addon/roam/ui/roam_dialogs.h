#pragma once

#include "roam/roam_copy.h"
#include "roam/roam_transport.h"

#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class CircularProgress;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tavrin {

class RoamPairingController;
class RoamService;

// Opens `dialog` (deleted when it closes) and waits for its result code; a dialog destroyed
// without finishing answers Rejected.
QCoro::Task<int> runRoamDialog(QDialog *dialog);

// Shows a new recovery code once. It closes only through its confirm button, which is enabled
// once the user ticked that the code is saved: Escape, the window's close and a tap outside do
// nothing until then.
class RoamRecoveryCodeDialog : public QDialog {
    Q_OBJECT
public:
    RoamRecoveryCodeDialog(const RoamCopy &copy, const QString &code, QWidget *parent);
    QCheckBox *savedBox() const { return _saved; }
    QPushButton *confirmButton() const { return _confirm; }

    void reject() override;

private:
    QCheckBox *_saved;
    QPushButton *_confirm;
};

// Asks for a recovery code: shown in clear, upper case, no completion. Answers the typed text,
// or none for cancel.
class RoamRecoveryInputDialog : public QDialog {
    Q_OBJECT
public:
    RoamRecoveryInputDialog(const RoamCopy &copy, QWidget *parent);
    QLineEdit *field() const { return _field; }
    QPushButton *restoreButton() const { return _restore; }

private:
    QLineEdit *_field;
    QPushButton *_restore;
};

// The six digits to compare before this device sends its keys; Accepted sends.
class RoamSasDialog : public QDialog {
    Q_OBJECT
public:
    RoamSasDialog(const RoamCopy &copy, const QString &sas, const QString &deviceName, QWidget *parent);
    QPushButton *sendButton() const { return _send; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QPushButton *_send;
    QPushButton *_cancel;
};

// The devices waiting to pair; Accepted with `chosen()` set when one was tapped.
class RoamPendingPairingDialog : public QDialog {
    Q_OBJECT
public:
    RoamPendingPairingDialog(const RoamCopy &copy, const QList<RoamPendingPairing> &pending, QWidget *parent);
    std::optional<RoamPendingPairing> chosen() const { return _chosen; }

private:
    std::optional<RoamPendingPairing> _chosen;
};

// The new device's side of a pairing: polls every 2 seconds, shows the digits, adopts the
// received keys and closes Accepted once they are this device's keys.
class RoamReceivePairingDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPollMs = 2000;

    RoamReceivePairingDialog(const RoamCopy &copy, RoamService *service, RoamPairingController *controller, QWidget *parent);
    ~RoamReceivePairingDialog() override;

    QString shownText() const;
    QPushButton *actionButton() const { return _button; }
    bool finished() const { return _finished; }

    void reject() override;

private:
    void onStatus();
    void poll();
    QCoro::Task<void> adopt();
    QCoro::Task<void> cancelPairing();
    void render();

    RoamCopy _copy;
    QPointer<RoamService> _service;
    QPointer<RoamPairingController> _controller;
    QTimer *_timer;
    QLabel *_title;
    QLabel *_code;
    QLabel *_text;
    CircularProgress *_progress;
    QPushButton *_button;
    bool _finished = false;
    std::optional<QString> _error;
};

} // namespace tavrin
