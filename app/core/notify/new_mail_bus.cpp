#include "core/notify/new_mail_bus.h"

QString NewMailEvent::toString() const
{
    return QStringLiteral("NewMailEvent(") + profileId + QStringLiteral(", ") + QString::number(rows.size())
        + QStringLiteral(" 封)");
}

NewMailBus::NewMailBus() = default;
NewMailBus::~NewMailBus() = default;

void NewMailBus::publish(const QString &profileId, const QList<MailRow> &rows, bool firstPass)
{
    if ((rows.isEmpty() && !firstPass) || _controller.isClosed())
        return;
    _controller.add(NewMailEvent{profileId, rows, firstPass});
}

Stream<NewMailEvent> NewMailBus::stream() const
{
    return _controller.stream();
}

QCoro::Task<void> NewMailBus::dispose()
{
    _controller.close();
    co_return;
}

bool NewMailBus::isClosed() const
{
    return _controller.isClosed();
}
