#include "core/notify/notification_service.h"

#include "extension/app_extension_registry.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/text/text_bounds.h"

#include <QPointer>

namespace {
const QString kNoSubject = QStringLiteral("(无主题)");

QString errorText()
{
    return describeCurrentError();
}
} // namespace

bool isNotifiable(const MailRow &row)
{
    if (row.unread != 0 || row.type != 0)
        return false;
    AppExtensionRegistry &registry = AppExtensionRegistry::instance();
    if (registry.extensions().isEmpty())
        return true;
    return registry.allowsNotification(notificationCandidateOf(row));
}

NotificationCandidate notificationCandidateOf(const MailRow &row)
{
    return NotificationCandidate{row.profileId, row.emailId, !row.code.isEmpty(), row.sendEmail, row.subject};
}

NotificationGate::NotificationGate(Policy policy) : _policy(std::move(policy)) {}

QList<MailRow> NotificationGate::select(const QString &profileId, const QList<MailRow> &rows, bool delta)
{
    const auto found = _marks.constFind(profileId);
    const std::optional<qint64> previous = found == _marks.cend() ? std::nullopt : std::optional<qint64>(*found);
    if (rows.isEmpty()) {
        // An empty first pass sets the mark too: every mail after it is new.
        if (!previous && !delta)
            _marks.insert(profileId, 0);
        return {};
    }
    qint64 max = rows.first().emailId;
    for (const MailRow &row : rows)
        max = std::max(max, row.emailId);
    _marks[profileId] = previous ? std::max(*previous, max) : max;
    if (!previous && !delta)
        return {};
    QList<MailRow> chosen;
    for (const MailRow &row : rows) {
        if ((!previous || row.emailId > *previous) && _policy(row))
            chosen << row;
    }
    return chosen;
}

std::optional<qint64> NotificationGate::mark(const QString &profileId) const
{
    const auto found = _marks.constFind(profileId);
    return found == _marks.cend() ? std::nullopt : std::optional<qint64>(*found);
}

NotificationService::NotificationService(std::shared_ptr<NotificationClient> client, Clock &clock, bool requestPermission)
    : _client(std::move(client)), _clock(clock), _requestPermission(requestPermission)
{
}

NotificationService::~NotificationService() = default;

QString NotificationService::encodePayload(const QString &profileId, qint64 emailId)
{
    return profileId + QLatin1Char('|') + QString::number(emailId);
}

std::optional<MailRef> NotificationService::decodePayload(const QString &payload)
{
    const qsizetype bar = payload.lastIndexOf(QLatin1Char('|'));
    if (bar <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 id = payload.mid(bar + 1).toLongLong(&ok, 10);
    if (!ok || id <= 0)
        return std::nullopt;
    return MailRef{payload.left(bar), id};
}

int NotificationService::hashId(const QString &text)
{
    quint32 h = 2166136261u;
    for (const QChar unit : text) {
        h ^= unit.unicode();
        h *= 16777619u;
    }
    return int(h & 0x7FFFFFFFu);
}

int NotificationService::notificationId(const QString &profileId, qint64 emailId)
{
    return hashId(encodePayload(profileId, emailId));
}

int NotificationService::reminderId(const QString &profileId, qint64 emailId)
{
    return hashId(QStringLiteral("reminder|") + encodePayload(profileId, emailId));
}

QCoro::Task<void> NotificationService::init()
{
    if (_initialised)
        co_return;
    _initialised = true;
    auto self = shared_from_this();
    try {
        const std::weak_ptr<NotificationService> weak = self;
        auto starting = _client->init(NotificationIdentity{}, [weak](const QString &payload) {
            if (auto service = weak.lock())
                service->_onTap(payload);
        });
        co_await starting;
        auto asking = _client->launchPayload();
        const std::optional<QString> launch = co_await asking;
        if (launch)
            _onTap(*launch);
    } catch (...) {
        _available = false;
        DebugLog::write(QStringLiteral("通知：初始化失败，本次运行内不再尝试：") + errorText());
    }
}

QCoro::Task<bool> NotificationService::ensurePermission()
{
    if (!_available)
        co_return false;
    if (_permission)
        co_return *_permission;
    auto self = shared_from_this();
    bool granted = false;
    try {
        auto asking = _client->permission(_requestPermission);
        granted = co_await asking;
    } catch (...) {
        granted = false;
    }
    _permission = granted;
    co_return granted;
}

QCoro::Task<void> NotificationService::showFor(bool enabled, QString profileId, std::optional<QString> label,
                                               QList<MailRow> rows, bool delta)
{
    // The gate runs first and synchronously, whatever the switches say, so its marks follow
    // everything that arrived.
    const QList<MailRow> chosen = _gate.select(profileId, rows, delta);
    if (chosen.isEmpty() || !enabled || !_available)
        co_return;
    auto self = shared_from_this();
    auto asking = ensurePermission();
    const bool granted = co_await asking;
    if (!granted)
        co_return;
    auto showing = _show(profileId, chosen, label);
    co_await showing;
}

bool NotificationService::_english() const
{
    return _texts && !_texts->isChinese();
}

QCoro::Task<void> NotificationService::_show(QString profileId, QList<MailRow> rows, std::optional<QString> label)
{
    auto self = shared_from_this();
    const QString name = label.value_or(profileId);
    const MailRow *newest = &rows.first();
    for (const MailRow &row : rows) {
        if (row.emailId >= newest->emailId)
            newest = &row;
    }
    QString title;
    QString body;
    if (rows.size() == 1) {
        title = rows.first().name.isEmpty() ? rows.first().sendEmail : rows.first().name;
        body = rows.first().subject.isEmpty() ? kNoSubject : rows.first().subject;
    } else if (_english()) {
        title = QStringLiteral("New mail");
        body = name + QStringLiteral(": ") + QString::number(rows.size()) + QStringLiteral(" new messages");
    } else {
        title = QStringLiteral("新邮件");
        body = name + QStringLiteral("：") + QString::number(rows.size()) + QStringLiteral(" 封新邮件");
    }
    // The sender and subject are the mail's: one bounded line each.
    title = TextBounds::boundLine(title);
    body = TextBounds::boundLine(body);
    const qint64 newestId = newest->emailId;
    try {
        auto showing = _client->show(notificationId(profileId, newestId), NotificationKind::newMail, title, body,
                                     encodePayload(profileId, newestId));
        co_await showing;
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：弹出失败：") + errorText());
    }
}

QCoro::Task<void> NotificationService::cancelFor(MailRef ref)
{
    if (!_available)
        co_return;
    auto self = shared_from_this();
    try {
        auto cancelling = _client->cancel(notificationId(ref.profileId, ref.emailId));
        co_await cancelling;
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：撤销失败：") + errorText());
    }
}

bool NotificationService::scheduleReminder(qint64 emailId, QString profileId, QDateTime at, QString title, QString body)
{
    if (!_available)
        return false;
    const int id = reminderId(profileId, emailId);
    const qint64 delay = at.toMSecsSinceEpoch() - _clock.nowMs();
    if (!at.isValid() || delay <= 0) {
        DebugLog::write(QStringLiteral("通知：提醒排期失败：") +
                        QStringLiteral("提醒时间 %1 已经过去").arg(at.toUTC().toString(Qt::ISODate)));
        return false;
    }
    // Long waits go in steps, so a platform timer's range never cuts one short.
    constexpr qint64 kStepMs = 6LL * 3600 * 1000;
    const std::weak_ptr<NotificationService> weak = weak_from_this();
    _reminderTimers[id] = _clock.schedule(std::min(delay, kStepMs), [weak, id, profileId, emailId, at, title, body] {
        auto service = weak.lock();
        if (!service)
            return;
        if (at.toMSecsSinceEpoch() > service->_clock.nowMs()) {
            service->scheduleReminder(emailId, profileId, at, title, body);
            return;
        }
        service->_reminderTimers.erase(id);
        startDetached(service->_showReminder(profileId, emailId, title, body, false));
    });
    return true;
}

QCoro::Task<void> NotificationService::cancelReminder(QString profileId, qint64 emailId)
{
    const int id = reminderId(profileId, emailId);
    _reminderTimers.erase(id);
    _remindersDone.insert(id);
    if (!_available)
        co_return;
    auto self = shared_from_this();
    try {
        auto cancelling = _client->cancel(id);
        co_await cancelling;
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：撤销提醒失败：") + errorText());
    }
}

QCoro::Task<void> NotificationService::presentReminder(DbReminder reminder)
{
    const QString title = reminder.sender;
    const QString body = reminder.subject.isEmpty() ? kNoSubject : reminder.subject;
    auto showing = _showReminder(reminder.profileId, reminder.emailId, title, body, true);
    co_await showing;
}

QCoro::Task<void> NotificationService::_showReminder(QString profileId, qint64 emailId, QString title, QString body,
                                                     bool rethrow)
{
    const int id = reminderId(profileId, emailId);
    // Each reminder appears at most once per run, whether its timer or the poller comes first.
    if (_remindersDone.contains(id) || !_available)
        co_return;
    _remindersDone.insert(id);
    _reminderTimers.erase(id);
    auto self = shared_from_this();
    title = TextBounds::boundLine(title);
    body = TextBounds::boundLine(body);
    try {
        auto showing = _client->show(id, NotificationKind::reminder, title, body, encodePayload(profileId, emailId));
        co_await showing;
    } catch (...) {
        // Not shown: the poller presents it again while it stays unfired.
        _remindersDone.remove(id);
        if (rethrow)
            throw;
        DebugLog::write(QStringLiteral("通知：弹出失败：") + errorText());
    }
}

void NotificationService::_onTap(const QString &payload)
{
    const std::optional<MailRef> ref = decodePayload(payload);
    if (!ref)
        return;
    if (_openHandler)
        _openHandler(*ref);
    else
        _pendingOpens << *ref;
}

void NotificationService::attachOpenHandler(OpenHandler handler)
{
    _openHandler = std::move(handler);
    if (_pendingOpens.isEmpty() || !_openHandler)
        return;
    const QList<MailRef> pending = _pendingOpens;
    _pendingOpens.clear();
    for (const MailRef &ref : pending)
        _openHandler(ref);
}

void NotificationService::setTexts(const AppLocalizations *texts)
{
    _texts = texts;
}
