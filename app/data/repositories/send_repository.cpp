#include "data/repositories/send_repository.h"

#include "core/db/daos/local_dao.h"
#include "core/error/app_exception.h"
#include "core/error/outcome.h"
#include "data/api/email_api.h"
#include "data/repositories/outbox_payload.h"
#include "data/repositories/send_gate.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/sqlite/database_guard.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// Ends the running send of a profile however the send ends: the gate leaves the map (when
// it is still the profile's) and opens, so that a waiting send can go on.
class GateRelease {
public:
    GateRelease(QPointer<SendRepository> owner, QHash<QString, SendGate *> *sending, QString profileId, SendGate *gate)
        : _owner(std::move(owner)), _sending(sending), _profileId(std::move(profileId)), _gate(gate)
    {
    }
    GateRelease(const GateRelease &) = delete;
    GateRelease &operator=(const GateRelease &) = delete;
    ~GateRelease()
    {
        if (!_gate)
            return;
        if (_owner && _sending->value(_profileId) == _gate)
            _sending->remove(_profileId);
        _gate->open();
        _gate->deleteLater();
    }

private:
    QPointer<SendRepository> _owner;
    QHash<QString, SendGate *> *_sending;
    QString _profileId;
    QPointer<SendGate> _gate;
};

} // namespace

QString toString(SendRepository::SendOutcome outcome)
{
    switch (outcome) {
    case SendRepository::SendOutcome::sent: return QStringLiteral("SendOutcome.sent");
    case SendRepository::SendOutcome::dead: return QStringLiteral("SendOutcome.dead");
    case SendRepository::SendOutcome::retryLater: return QStringLiteral("SendOutcome.retryLater");
    case SendRepository::SendOutcome::blocked: return QStringLiteral("SendOutcome.blocked");
    }
    return QString();
}

SendRepository::SendRepository(LocalDao &dao, Links links, Clock &clock, QObject *parent)
    : QObject(parent), _dao(dao), _links(std::move(links)), _clock(clock)
{
    if (!_links.openAttachment)
        _links.openAttachment = [](const SendAttachment &attachment) { return StreamBodyBuilder::openFile(attachment.path); };
}

SendRepository::~SendRepository()
{
    // Waiting sends resume and find the repository closed.
    _closed = true;
    const QList<QPointer<SendGate>> gates(_sending.cbegin(), _sending.cend());
    _sending.clear();
    for (const QPointer<SendGate> &gate : gates) {
        if (gate)
            gate->open();
    }
}

void SendRepository::ensureAlive(const QPointer<SendRepository> &self)
{
    if (!self || self->_closed)
        throw CancelledError(QStringLiteral("the send repository was closed"));
}

QString SendRepository::missingFileText() { return QStringLiteral("附件已不在本地："); }
QString SendRepository::unreadableFileText() { return QStringLiteral("附件无法读取："); }
QString SendRepository::changedFileText() { return QStringLiteral("附件已被修改："); }
QString SendRepository::corruptPayloadText() { return QStringLiteral("草稿已损坏，无法重发"); }

QString SendRepository::diskFullText() { return QStringLiteral("磁盘空间已满，发件箱没法记下这次发送"); }

QString SendRepository::encodePayload(const SendPayload &payload)
{
    return OutboxPayload::encode(payload);
}

std::optional<SendPayload> SendRepository::decodePayload(const QString &text)
{
    return OutboxPayload::decode(text);
}

QString SendRepository::messageOf(const AppException &failure)
{
    if (const auto *validation = dynamic_cast<const SendValidationException *>(&failure))
        return validation->describe();
    return failure.message();
}

bool SendRepository::deliveryUncertain(const AppException &failure)
{
    // Whatever stands in front of the server (or a server that broke while answering) may
    // have passed the mail on before the answer went wrong. A time-out may come after the
    // whole request reached the server, whatever the transport had seen of it going out (it
    // hears of that late, from its network thread), unless the network never read the whole
    // body: then the server never had the mail.
    if (dynamic_cast<const UnsentTimeoutException *>(&failure))
        return false;
    return outcomeUnknown(failure) || dynamic_cast<const TimeoutException *>(&failure) != nullptr;
}

SendRepository::FailureRoute SendRepository::routeOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SendValidationException &) {
        return FailureRoute::refused;
    } catch (const AuthExpiredException &) {
        return FailureRoute::retry;
    } catch (const AnswerCutException &) {
        return FailureRoute::unknown;
    } catch (const NetworkException &) {
        return FailureRoute::retry;
    } catch (const UnsentTimeoutException &) {
        return FailureRoute::retry; // cut before the whole body went out: the server never had it
    } catch (const TimeoutException &) {
        return FailureRoute::unknown;
    } catch (const ServerException &) {
        return FailureRoute::unknown;
    } catch (const AppException &) {
        return FailureRoute::refused;
    } catch (...) {
    }
    return FailureRoute::unknown;
}

void SendRepository::check(const SendPayload &payload)
{
    const QList<SendValidationError> problems = payload.validate();
    if (!problems.isEmpty())
        throw SendValidationException(sendValidationErrorTexts(problems));
}

void SendRepository::checkFiles(const SendPayload &payload)
{
    // The request declares its length from the recorded sizes, and the size limit was checked
    // on them: a file that changed since it was attached cannot be sent as it is.
    for (const SendAttachment &attachment : payload.attachments) {
        const QFileInfo info(attachment.path);
        if (attachment.path.isEmpty() || !info.exists())
            throw SendValidationException({missingFileText() + attachment.filename});
        QFile file(attachment.path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            throw SendValidationException({unreadableFileText() + attachment.filename});
        if (file.size() != attachment.size)
            throw SendValidationException({changedFileText() + attachment.filename});
    }
}

QCoro::Task<QList<MailRow>> SendRepository::sendNow(SendPayload payload, QString profileId, TransferProgress onSendProgress)
{
    check(payload);
    // Nothing of this object is used after a suspension: the links are held here.
    const auto profileExists = _links.profileExists;
    const auto runtimes = _links.runtimes;
    const auto persist = _links.persistSendResult;
    const auto opener = _links.openAttachment;

    bool known = false;
    if (profileExists) {
        auto finding = profileExists(profileId);
        known = co_await finding;
    }
    if (!known)
        throw NetworkException(QStringLiteral("实例不存在"));
    const std::shared_ptr<ProfileApis> apis = runtimes ? runtimes(profileId) : nullptr;
    if (!apis || !apis->emailApi || (apis->isDisposed && apis->isDisposed()))
        throw NetworkException(QStringLiteral("实例未就绪"));
    checkFiles(payload);

    std::shared_ptr<ByteChunkSource> body = StreamBodyBuilder::build(payload, opener);
    const qint64 length = StreamBodyBuilder::contentLength(payload);
    auto emailApi = apis->emailApi;
    // The answer echoes the mail's texts, never its attachments' bytes.
    const qint64 textBytes = payload.subject.toUtf8().size() + payload.content.toUtf8().size() + payload.text.toUtf8().size();
    auto sending = emailApi->sendStream(body, length, payload.sendEmail, onSendProgress, profileId, textBytes);
    QList<MailRow> rows = co_await sending;

    if (!rows.isEmpty() && persist) {
        // The mail has been sent: failing to store the returned rows changes nothing of that.
        try {
            auto storing = persist(profileId, rows);
            co_await storing;
        } catch (const std::exception &e) {
            qDebug() << "storing the sent mail failed:" << e.what();
        } catch (...) {
            qDebug() << "storing the sent mail failed";
        }
    }
    co_return rows;
}

QCoro::Task<QList<MailRow>> SendRepository::sendDirect(SendPayload payload, QString profileId, TransferProgress onSendProgress,
                                                       std::function<void(qint64)> onLeftInOutbox,
                                                       std::optional<qint64> draftId)
{
    check(payload);
    QPointer<SendRepository> self(this);
    LocalDao &dao = _dao;
    auto marking = dao.enqueueDirectSend(profileId, encodePayload(payload), draftId);
    const qint64 mark = co_await marking;
    ensureAlive(self);

    std::exception_ptr failure;
    QList<MailRow> rows;
    try {
        auto sending = sendNow(payload, profileId, onSendProgress);
        rows = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (!failure) {
            // The mark and the page's draft go together: a restart never finds the draft of a
            // delivered mail without the mark that stops a second Send.
            auto settling = dao.settleSent(mark);
            co_await settling;
        } else {
            switch (routeOf(failure)) {
            case FailureRoute::retry: {
                auto queuing = dao.queueDirectSend(mark);
                co_await queuing;
                if (onLeftInOutbox)
                    onLeftInOutbox(mark);
                break;
            }
            case FailureRoute::unknown: {
                auto noting = dao.markUnknown(mark, userMessageOf(failure));
                co_await noting;
                if (onLeftInOutbox)
                    onLeftInOutbox(mark);
                break;
            }
            case FailureRoute::refused: {
                auto removing = dao.deleteOutboxEntry(mark);
                co_await removing;
                break;
            }
            }
        }
    } catch (const std::exception &e) {
        // The mark stays "sending": the next start hands it to the user as "unknown".
        qWarning() << "settling the outbox mark of a direct send failed:" << e.what();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return rows;
}

QCoro::Task<qint64> SendRepository::enqueue(SendPayload payload, QString profileId, std::optional<QDateTime> scheduledAt)
{
    return _dao.enqueue(profileId, encodePayload(payload), 0, scheduledAt, LocalDao::statusPending);
}

QCoro::Task<qint64> SendRepository::enqueueScheduled(SendPayload payload, std::chrono::milliseconds delay, QString profileId)
{
    return enqueue(std::move(payload), std::move(profileId), _clock.nowUtc().addMSecs(delay.count()));
}

QCoro::Task<qint64> SendRepository::enqueueUnknownResult(SendPayload payload, QString profileId, QString errorText)
{
    LocalDao &dao = _dao;
    auto queuing = dao.enqueue(profileId, encodePayload(payload), 1, std::nullopt, LocalDao::statusUnknown);
    const qint64 id = co_await queuing;
    auto noting = dao.recordLastError(id, errorText);
    co_await noting;
    co_return id;
}

QCoro::Task<int> SendRepository::flush(QStringList profileIds)
{
    QPointer<SendRepository> self(this);
    int count = 0;
    for (const QString &profileId : profileIds) {
        for (;;) {
            ensureAlive(self);
            auto reading = _dao.nextPending(profileId);
            const std::optional<DbOutboxEntry> entry = co_await reading;
            ensureAlive(self);
            if (!entry)
                break;
            auto sending = sendEntry(*entry);
            const SendOutcome outcome = co_await sending;
            if (outcome == SendOutcome::sent) {
                ++count;
                continue;
            }
            if (outcome == SendOutcome::dead)
                continue;
            break; // retryLater, blocked: this profile waits for the next flush
        }
    }
    co_return count;
}

QCoro::Task<SendRepository::SendOutcome> SendRepository::sendEntry(DbOutboxEntry entry)
{
    QPointer<SendRepository> self(this);
    const QString profileId = entry.profileId;
    const qint64 id = entry.id;
    LocalDao &dao = _dao;

    // One outbox send per profile: wait for a running one, then go on only when this entry
    // is still the profile's next due entry.
    bool waited = false;
    for (;;) {
        while (_sending.contains(profileId)) {
            waited = true;
            QPointer<SendGate> gate = _sending.value(profileId);
            if (gate && !gate->isOpen())
            {
                auto opened = qCoro(gate.data(), &SendGate::opened);
                co_await opened;
            }
            ensureAlive(self);
        }
        if (!waited)
            break;
        auto reading = dao.nextPending(profileId);
        const std::optional<DbOutboxEntry> next = co_await reading;
        ensureAlive(self);
        if (!next || next->id != id)
            co_return SendOutcome::blocked;
        if (!_sending.contains(profileId))
            break;
    }

    auto *gate = new SendGate();
    _sending.insert(profileId, gate);
    GateRelease release(self, &_sending, profileId, gate);

    std::exception_ptr failure;
    try {
        auto marking = dao.markSending(id);
        co_await marking;
        ensureAlive(self);
        forgetUnrecorded(id);

        const std::optional<SendPayload> payload = decodePayload(entry.payloadJson);
        if (!payload) {
            auto failing = dao.markFailed(id, corruptPayloadText(), true);
            co_await failing;
            co_return SendOutcome::dead;
        }
        // Problems that waiting cannot cure fail the entry for good, before any request.
        std::optional<QString> problem;
        try {
            check(*payload);
            checkFiles(*payload);
        } catch (const SendValidationException &invalid) {
            problem = invalid.describe();
        }
        if (problem) {
            auto failing = dao.markFailed(id, *problem, true);
            co_await failing;
            co_return SendOutcome::dead;
        }

        auto sending = sendNow(*payload, profileId);
        co_await sending;
        ensureAlive(self);
        // Known before the row goes: a page whose Send comes now must not find the entry gone
        // and send anew.
        _sentEntries.insert(id);
        // The draft the mail was left in by a failed send from its page goes with it, in the
        // same transaction as the entry.
        auto settling = dao.settleSent(id);
        const std::optional<qint64> settledDraft = co_await settling;
        ensureAlive(self);
        emit entrySent(id);
        // A tie known only to this session (its write failed) is kept here.
        std::optional<qint64> draftId = _draftOfEntry.contains(id) ? std::optional<qint64>(_draftOfEntry.take(id)) : std::nullopt;
        if (draftId == settledDraft)
            draftId.reset();
        if (draftId) {
            try {
                auto deleting = dao.deleteDraft(*draftId);
                co_await deleting;
            } catch (const std::exception &e) {
                qWarning() << "removing the draft of a sent outbox entry failed:" << e.what();
            }
            ensureAlive(self);
        }
        co_return SendOutcome::sent;
    } catch (...) {
        failure = std::current_exception();
    }

    // The failure becomes the entry's status; only a database failure while recording it
    // reaches the caller.
    // A repository that went away while the send ran records nothing: the entry stays
    // "sending" and the recovery at the next start hands it to the user.
    ensureAlive(self);
    QString message;
    bool permanent = false;
    bool uncertain = false;
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        message = messageOf(e);
        uncertain = deliveryUncertain(e);
        // Sent again on its own only when the server surely never had it.
        const bool retryable = !uncertain
            && (dynamic_cast<const NetworkException *>(&e) || dynamic_cast<const AuthExpiredException *>(&e)
                || dynamic_cast<const UnsentTimeoutException *>(&e));
        permanent = !retryable;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    // A database that takes no write (a full disk) cannot keep the reason: this session
    // keeps it, so the entry does not wait as plainly "Queued".
    const QString reason = isDiskFull(failure) ? diskFullText() : message;
    std::exception_ptr unrecorded;
    try {
        if (uncertain) {
            // The mail may have reached the server: never sent again without the user.
            auto recording = dao.markUnknown(id, message);
            co_await recording;
        } else {
            auto recording = dao.markFailed(id, message, permanent);
            co_await recording;
        }
    } catch (...) {
        unrecorded = std::current_exception();
    }
    ensureAlive(self);
    if (unrecorded) {
        noteUnrecorded(id, isDiskFull(unrecorded) ? diskFullText() : reason);
        std::rethrow_exception(unrecorded);
    }
    forgetUnrecorded(id);
    if (uncertain)
        co_return SendOutcome::dead;
    co_return permanent ? SendOutcome::dead : SendOutcome::retryLater;
}

void SendRepository::noteUnrecorded(qint64 entryId, const QString &reason)
{
    if (_unrecorded.value(entryId) == reason)
        return;
    _unrecorded.insert(entryId, reason);
    emit unrecordedChanged();
}

void SendRepository::forgetUnrecorded(qint64 entryId)
{
    if (_unrecorded.remove(entryId) > 0)
        emit unrecordedChanged();
}

QCoro::Task<bool> SendRepository::retry(qint64 entryId)
{
    QPointer<SendRepository> self(this);
    LocalDao &dao = _dao;
    auto finding = dao.findById(entryId);
    if (!co_await finding)
        co_return false;
    auto requeuing = dao.requeue(entryId);
    co_await requeuing;
    auto reading = dao.findById(entryId);
    const std::optional<DbOutboxEntry> entry = co_await reading;
    ensureAlive(self);
    if (!entry)
        co_return false;
    auto sending = sendEntry(*entry);
    co_return co_await sending == SendOutcome::sent;
}

QCoro::Task<bool> SendRepository::sendDueNow(qint64 entryId)
{
    QPointer<SendRepository> self(this);
    LocalDao &dao = _dao;
    auto finding = dao.findById(entryId);
    const std::optional<DbOutboxEntry> found = co_await finding;
    ensureAlive(self);
    if (!found)
        co_return false;
    if (found->status != LocalDao::statusPending) {
        auto retrying = retry(entryId);
        co_return co_await retrying;
    }
    auto clearing = dao.clearScheduledAt(entryId);
    co_await clearing;
    auto reading = dao.findById(entryId);
    const std::optional<DbOutboxEntry> entry = co_await reading;
    ensureAlive(self);
    if (!entry)
        co_return false;
    auto sending = sendEntry(*entry);
    co_return co_await sending == SendOutcome::sent;
}

QCoro::Task<int> SendRepository::discard(qint64 entryId)
{
    _draftOfEntry.remove(entryId);
    forgetUnrecorded(entryId);
    return _dao.deleteOutboxEntry(entryId);
}

QCoro::Task<void> SendRepository::linkDraft(qint64 entryId, qint64 draftId)
{
    if (entryId <= 0 || draftId <= 0)
        co_return;
    _draftOfEntry.removeIf([&](const auto &item) { return item.value() == draftId; });
    _draftOfEntry.insert(entryId, draftId);
    auto storing = _dao.linkOutboxDraft(entryId, draftId);
    co_await storing;
}

QCoro::Task<std::optional<qint64>> SendRepository::entryOfDraft(qint64 draftId)
{
    for (auto it = _draftOfEntry.cbegin(); it != _draftOfEntry.cend(); ++it) {
        if (it.value() == draftId)
            co_return it.key();
    }
    auto reading = _dao.outboxEntryOfDraft(draftId);
    co_return co_await reading;
}

QCoro::Task<SendRepository::Resend> SendRepository::resendWaiting(qint64 entryId, SendPayload payload,
                                                                  std::optional<QDateTime> scheduledAt)
{
    QPointer<SendRepository> self(this);
    LocalDao &dao = _dao;
    auto finding = dao.findById(entryId);
    const std::optional<DbOutboxEntry> found = co_await finding;
    ensureAlive(self);
    if (!found) {
        _draftOfEntry.remove(entryId);
        co_return Resend{_sentEntries.contains(entryId) ? ResendOutcome::sent : ResendOutcome::gone, {}};
    }
    if (found->status == LocalDao::statusSending)
        co_return Resend{ResendOutcome::sending, {}};
    const QString json = encodePayload(payload);
    if (found->status == LocalDao::statusUnknown) {
        // The earlier try may have arrived: only the user sends it again, from the outbox.
        auto replacing = dao.replacePayload(entryId, json);
        co_await replacing;
        co_return Resend{ResendOutcome::unknown, found->lastError.value_or(QString())};
    }
    auto replacing = dao.replacePayload(entryId, json, scheduledAt);
    const int replaced = co_await replacing;
    ensureAlive(self);
    if (replaced == 0) {
        // Picked up by the outbox meanwhile, or removed.
        auto reading = dao.findById(entryId);
        const std::optional<DbOutboxEntry> now = co_await reading;
        ensureAlive(self);
        if (!now && _sentEntries.contains(entryId))
            co_return Resend{ResendOutcome::sent, {}};
        co_return Resend{now ? ResendOutcome::sending : ResendOutcome::gone, {}};
    }
    if (scheduledAt)
        co_return Resend{ResendOutcome::queued, {}};
    auto sending = found->status == LocalDao::statusPending ? sendDueNow(entryId) : retry(entryId);
    const bool sent = co_await sending;
    ensureAlive(self);
    if (sent)
        co_return Resend{ResendOutcome::sent, {}};
    auto reading = dao.findById(entryId);
    const std::optional<DbOutboxEntry> after = co_await reading;
    ensureAlive(self);
    if (!after)
        co_return Resend{_sentEntries.contains(entryId) ? ResendOutcome::sent : ResendOutcome::gone, {}};
    const QString error = after->lastError.value_or(QString());
    if (after->status == LocalDao::statusUnknown)
        co_return Resend{ResendOutcome::unknown, error};
    if (after->status == LocalDao::statusFailed) {
        // Refused: the mail stays with its page, as after a refused direct send.
        _draftOfEntry.remove(entryId);
        auto removing = dao.deleteOutboxEntry(entryId);
        co_await removing;
        co_return Resend{ResendOutcome::failed, error};
    }
    if (after->status == LocalDao::statusSending)
        co_return Resend{ResendOutcome::sending, error};
    co_return Resend{ResendOutcome::waiting, error};
}

QCoro::Task<int> SendRepository::recoverStuck()
{
    return _dao.resetStuckSending();
}

QCoro::Task<qint64> SendRepository::attentionCount()
{
    return _dao.attentionCount();
}

Stream<QList<DbOutboxEntry>> SendRepository::watchOutbox()
{
    return _dao.watchOutbox();
}
