#pragma once

#include "extension/push.h"
#include "extension/view_builder.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tavrin {

class ManagedPushService;

// The push settings page while the add-on's service supplies the relay configuration: a
// read-only summary (the relay address, instance and pairing code are never shown), the
// notification switch, the status of platform push and registration, and register, chain check
// and unsubscribe. Without a usable managed configuration it is the application's own push
// section (built once, then kept); while the first fetch runs, a progress indicator.
class ManagedPushPanel : public QWidget {
    Q_OBJECT
public:
    ManagedPushPanel(PushFacade *facade, ViewBuilder fallback, std::shared_ptr<ManagedPushService> service,
                     QWidget *parent = nullptr);
    ~ManagedPushPanel() override;

    // The application's section when it is shown (null before it was needed).
    QWidget *fallbackSection() const { return _fallbackSection; }
    bool isBusy() const { return _busy.has_value(); }

    // The lines of a chain check's details.
    static QString chainDetails(const PushChainCheck &check);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> start();
    QCoro::Task<void> reloadStatus();
    QCoro::Task<void> runAction(QString label, std::function<QCoro::Task<PushActionResult>()> action, bool keepChain);
    void rebuild();
    QWidget *managedView();

    PushFacade *_facade;
    ViewBuilder _fallback;
    std::shared_ptr<ManagedPushService> _service;
    QPointer<QWidget> _fallbackSection;
    QWidget *_body = nullptr;
    QVBoxLayout *_layout = nullptr;
    std::optional<PushStatus> _status;
    std::optional<QString> _message;
    std::optional<QString> _busy;
    std::optional<PushChainCheck> _chain;
    bool _lastSucceeded = true;
    bool _started = false;
};

} // namespace tavrin
