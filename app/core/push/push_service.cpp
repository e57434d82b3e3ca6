/*
 * Registers this device's mailboxes with a push relay and turns incoming push payloads into mail
 * events. Relay settings come from a managed config when one is held, otherwise from the stored
 * preferences. syncAll is the main path: it refreshes the config, checks the preconditions,
 * obtains the push token through initialize and registers the addresses of the signed-in profiles.
 * Foreground, opened and background payloads all go through decode; background ones first pass
 * process-wide state, so they can arrive before a service exists. PushFacadeImpl wraps the service
 * and turns its results into plain action results.
 */
#include "core/push/push_service.h"

#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QTimer>
#include <QUuid>

namespace {
// Shortest time between two loads of the managed config, in milliseconds.
constexpr qint64 kManagedReloadMs = 30'000;

// Process-wide: the raw background messages and the one parked while nobody listens.
StreamController<QVariantMap> &rawBackground()
{
    // Function-local statics are built on first use, so backgroundEntry can run without any
    // service having been created.
    static StreamController<QVariantMap> controller;
    return controller;
}
std::optional<QVariantMap> &parked()
{
    static std::optional<QVariantMap> message;
    return message;
}

QString kindOf(const QVariantMap &data)
{
    return data.value(QStringLiteral("kind")).toString();
}

Clock &clockOf(Clock *clock)
{
    return clock ? *clock : Clock::system();
}
} // namespace

std::optional<MailRef> PushMailEvent::ref() const
{
    // An event whose profile could not be resolved has no mail to point to; callers must handle
    // the empty answer.
    if (profileId.isEmpty())
        return std::nullopt;
    return MailRef{profileId, emailId};
}

PushService::PushService(Deps deps) : _deps(std::move(deps))
{
    // A missing client is replaced by one that supports nothing, so the other methods can use the
    // pointer without a null check.
    if (!_deps.client)
        _deps.client = std::make_shared<NoPushClient>();
}

PushService::~PushService()
{
    _foreground.close();
    _background.close();
}

QString PushService::mintDeviceId(const QString &instanceId)
{
    // The instance id leads, so the slot a device id belongs to can be checked later: instance
    // "mail" gives "mail-" followed by 32 hex digits.
    return instanceId + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}

bool PushService::deviceIdMatchesInstance(const QString &deviceId, const QString &instanceId)
{
    // The dash is part of the prefix, so an id starting "mail2-" does not match instance "mail".
    // An empty instance matches nothing.
    return !instanceId.isEmpty() && deviceId.startsWith(instanceId + QLatin1Char('-'));
}

bool PushService::supported() const
{
    return _deps.client->supported();
}

bool PushService::hasPushConfig() const
{
    return supported() && _deps.client->hasConfigFile();
}

QString PushService::relayUrl() const
{
    // relayUrl and instanceId choose by the same condition, so address and slot come from one
    // source, managed or stored. The device id is kept in the preferences in both cases.
    return _managed ? _managed->relayUrl : _deps.prefs->pushRelayUrl();
}

QString PushService::instanceId() const
{
    return _managed ? _managed->instanceId : _deps.prefs->pushInstanceId();
}

QString PushService::deviceId() const
{
    return _deps.prefs->pushDeviceId();
}

bool PushService::enabled() const
{
    return _deps.prefs->pushEnabled();
}

bool PushService::isConfigured() const
{
    // The device id has to be stored already: the managed load and configure both see to that, so
    // a device with neither is reported as not configured.
    return supported() && !relayUrl().isEmpty() && !instanceId().isEmpty() && !deviceId().isEmpty();
}

QCoro::Task<void> PushService::setEnabled(bool on)
{
    auto prefs = _deps.prefs;
    auto storing = prefs->setPushEnabled(on);
    co_await storing;
}

QCoro::Task<void> PushService::clearManualConfig()
{
    auto self = shared_from_this();
    // Read before the preferences are cleared, because the pairing code is filed under this slot
    // and could not be found afterwards.
    const QString oldSlot = _deps.prefs->pushInstanceId();
    auto clearing = _deps.prefs->clearPushConfig();
    co_await clearing;
    if (!oldSlot.isEmpty()) {
        auto deleting = _deps.tokens->deletePushToken(oldSlot);
        co_await deleting;
    }
}

QCoro::Task<void> PushService::refreshManagedConfig()
{
    if (!_deps.managedConfig)
        co_return;
    // With a load at 10000 ms, a call at 39999 returns at once and one at 40000 loads again.
    const qint64 now = clockOf(_deps.clock).nowMs();
    if (_managedLoadedAtMs && now - *_managedLoadedAtMs < kManagedReloadMs)
        co_return;
    // Stored before the load starts, so calls made while it is running do not start a second one;
    // they go on with the config held so far. A failed load also waits out the interval.
    _managedLoadedAtMs = now;
    auto loading = _loadManagedConfig();
    co_await loading;
}

QCoro::Task<void> PushService::_loadManagedConfig()
{
    // Holds the service alive across the suspensions below; other coroutines here do the same
    // before they touch members after an await.
    auto self = shared_from_this();
    try {
        auto asking = _deps.managedConfig();
        // Assigned only when the request succeeds, so an exception leaves the previous config in
        // use.
        _managed = co_await asking;
        // A device id minted for another slot is replaced here, so isConfigured can succeed for a
        // managed setup without any manual step.
        if (_managedUsable() && !deviceIdMatchesInstance(deviceId(), instanceId())) {
            auto storing = _deps.prefs->setPushDeviceId(mintDeviceId(instanceId()));
            co_await storing;
        }
    } catch (...) {
        DebugLog::write(QStringLiteral("推送：取托管配置失败（沿用上一次）：") + describeCurrentError());
    }
}

QCoro::Task<QString> PushService::ensureDeviceId()
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    const QString stored = deviceId();
    const QString slot = instanceId();
    // Without a slot nothing can be minted, so the stored id is returned as it is, possibly empty.
    // A matching id is kept, which keeps the device's identity at the relay stable between calls.
    if (slot.isEmpty() || deviceIdMatchesInstance(stored, slot))
        co_return stored;
    const QString minted = mintDeviceId(slot);
    auto storing = _deps.prefs->setPushDeviceId(minted);
    co_await storing;
    co_return minted;
}

QCoro::Task<std::optional<QString>> PushService::_deviceCode()
{
    // A managed code that is blank after trimming does not count; the search then goes on in the
    // token store under the current slot.
    if (_managedUsable() && !_managed->deviceCode.trimmed().isEmpty())
        co_return _managed->deviceCode.trimmed();
    const QString slot = instanceId();
    if (slot.isEmpty())
        co_return std::nullopt;
    auto self = shared_from_this();
    auto reading = _deps.tokens->readPushToken(slot);
    std::optional<QString> code = co_await reading;
    // An empty stored code is treated as missing, so callers only need to test the optional.
    if (code && code->isEmpty())
        code.reset();
    co_return code;
}

QCoro::Task<bool> PushService::initialize()
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    // Returns before _initialised is set, so a later call can still start the client once the
    // configuration is complete.
    if (!supported() || !isConfigured())
        co_return false;
    // The client is started once; after a success or a failure, later calls only report whether a
    // token is held. A token delivered later by the listener therefore turns the answer to true.
    if (_initialised)
        co_return !_pushToken.isEmpty();
    if (!hasPushConfig()) {
        _initialised = true;
        _initFailure = PushInitFailure::configMissing;
        DebugLog::write(QStringLiteral("推送：安装包没有推送配置"));
        co_return false;
    }
    bool permission = false;
    try {
        auto starting = _deps.client->start(&permission);
        _pushToken = co_await starting;
        _initialised = true;
    } catch (...) {
        _initialised = true;
        _initFailure = PushInitFailure::unexpected;
        DebugLog::write(QStringLiteral("推送：初始化失败：") + describeCurrentError());
        co_return false;
    }
    // No token has two readings: permission false gives permissionDenied, permission true gives
    // apnsUnavailable. _initFailureMessage turns the stored reason into text for the user.
    if (_pushToken.isEmpty()) {
        _initFailure = permission ? PushInitFailure::apnsUnavailable : PushInitFailure::permissionDenied;
        DebugLog::write(QStringLiteral("推送：拿不到推送标识"));
        co_return false;
    }
    _initFailure.reset();
    co_return true;
}

QCoro::Task<void> PushService::attachListeners(std::function<void(PushMailEvent)> onOpen)
{
    // Needs the token from initialize, so that has to run first; without one no listener is
    // attached.
    if (!supported() || _pushToken.isEmpty())
        co_return;
    auto self = shared_from_this();
    const std::weak_ptr<PushService> weak = self;
    // The client may keep these callbacks longer than the service lives, so they hold a weak
    // pointer and do nothing once it has gone.
    const auto decodeThen = [weak](QVariantMap data, std::function<void(PushMailEvent)> then) {
        auto service = weak.lock();
        if (!service)
            return;
        // The lambda captures nothing and takes its values as parameters, which are copied or
        // moved into the coroutine frame. Captures would belong to the temporary lambda and be
        // gone after the first suspension.
        startDetached([](std::shared_ptr<PushService> s, QVariantMap d, std::function<void(PushMailEvent)> f)
                          -> QCoro::Task<void> {
            auto decoding = s->decode(std::move(d));
            const auto event = co_await decoding;
            if (event)
                f(*event);
        }(service, std::move(data), std::move(then)));
    };
    try {
        _deps.client->listen(
            [weak, decodeThen](const QVariantMap &data) {
                decodeThen(data, [weak](PushMailEvent event) {
                    if (auto service = weak.lock())
                        service->_foreground.add(event);
                });
            },
            [decodeThen, onOpen](const QVariantMap &data) { decodeThen(data, onOpen); },
            [weak](QString token) {
                auto service = weak.lock();
                if (!service)
                    return;
                // The new token is stored before syncAll starts, because the relay is given
                // _pushToken and still knows the old one.
                service->_pushToken = token;
                startDetached(service->syncAll(QStringLiteral("token 轮换")));
            });
        // A message that launched the application does not come through the listeners, so it is
        // fetched once and handled like an opened one.
        auto asking = _deps.client->launchMessage();
        const std::optional<QVariantMap> launch = co_await asking;
        if (launch)
            decodeThen(*launch, onOpen);
    } catch (...) {
        DebugLog::write(QStringLiteral("推送：挂监听失败：") + describeCurrentError());
    }
}

QString PushService::_initFailureMessage() const
{
    if (!supported())
        return QStringLiteral("这个平台用不了系统推送，新邮件提醒只能靠 App 在运行时收信");
    // No recorded reason but still no token, so the text stays general.
    if (!_initFailure)
        return QStringLiteral("这台设备拿不到推送标识，重启 App 再试一次");
    switch (*_initFailure) {
    case PushInitFailure::permissionDenied:
        return QStringLiteral("通知权限被拒了。去「系统设置 → 通知」里把本 App 的通知打开");
    case PushInitFailure::apnsUnavailable:
        return QStringLiteral("系统推送没注册成功。先确认通知权限开着，再重新打开 App 试试");
    case PushInitFailure::configMissing:
        return QStringLiteral("这份安装包没有带推送配置，系统通知用不了，请换正式安装包");
    case PushInitFailure::unexpected:
        break;
    }
    return QStringLiteral("系统推送初始化时出错，重启 App 再试一次");
}

std::unique_ptr<RelayClient> PushService::clientFor(const QString &relayAddress) const
{
    // Null means the address is unusable; callers must test the pointer before using it.
    if (RelayClient::normalize(relayAddress).isEmpty())
        return nullptr;
    RelayClient::Options options = _deps.relay;
    // The service's clock is used only when the relay options bring none of their own.
    if (!options.clock)
        options.clock = _deps.clock;
    return std::make_unique<RelayClient>(relayAddress, options);
}

QCoro::Task<PushSyncResult> PushService::syncAll(QString reason)
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    // The checks run from the broadest to the most specific, and the first one that fails supplies
    // the message.
    if (!supported())
        co_return PushSyncResult{false, QStringLiteral("这个平台用不了系统推送")};
    if (!enabled())
        co_return PushSyncResult{false, QStringLiteral("系统推送开关是关着的")};
    if (!isConfigured())
        co_return PushSyncResult{false, QStringLiteral("还没有填推送中转的三条配置")};
    auto coding = _deviceCode();
    const std::optional<QString> code = co_await coding;
    if (!code)
        co_return PushSyncResult{false, QStringLiteral("缺少设备配对码")};
    const std::unique_ptr<RelayClient> relay = clientFor(relayUrl());
    if (!relay)
        co_return PushSyncResult{false, QStringLiteral("中转地址不可用")};
    auto ensuring = ensureDeviceId();
    const QString device = co_await ensuring;
    // Started after the cheaper checks, so the platform is not asked for push or notification
    // permission while the setup is still incomplete.
    auto starting = initialize();
    if (!co_await starting)
        co_return PushSyncResult{false, _initFailureMessage()};
    auto loading = _deps.profiles();
    QList<Profile> profiles = co_await loading;
    // Signed-out profiles are dropped, so their mailboxes are not registered.
    profiles.removeIf([](const Profile &p) { return !p.isLoggedIn(); });
    if (profiles.isEmpty())
        co_return PushSyncResult{false, QStringLiteral("没有已登录的实例")};
    QStringList registered;
    QStringList failures;
    for (const Profile &profile : profiles) {
        auto listing = _deps.mailboxes(profile.id);
        const QStringList addresses = co_await listing;
        for (const QString &raw : addresses) {
            const QString address = raw.trimmed().toLower();
            if (address.isEmpty())
                continue;
            try {
                auto registering = relay->registerDevice(device, *code, _pushToken, instanceId(), address);
                co_await registering;
                registered << address;
            } catch (const AppException &e) {
                // A refused address is noted and the loop goes on, so one bad mailbox does not
                // keep the others from being registered.
                failures << address + QStringLiteral("：") + e.message();
            }
        }
    }
    // Replaces the stored list with the addresses accepted in this pass; failed ones are not in
    // it.
    auto storing = _deps.prefs->setPushMailboxes(registered);
    co_await storing;
    DebugLog::write(QStringLiteral("推送：登记 %1 个邮箱").arg(registered.size()) +
                    (reason.isEmpty() ? QString() : QStringLiteral("（") + reason + QStringLiteral("）")));
    // Partial success counts as ok: 2 registered and 1 failed gives ok with both counts and the
    // first failure's text, while 0 and 3 gives not ok.
    if (!failures.isEmpty())
        co_return PushSyncResult{!registered.isEmpty(), QStringLiteral("登记成功 %1 个，失败 %2 个：")
                                                            .arg(registered.size())
                                                            .arg(failures.size()) +
                                                            failures.first()};
    co_return PushSyncResult{true, QStringLiteral("已登记 %1 个邮箱").arg(registered.size())};
}

QCoro::Task<PushSyncResult> PushService::unsubscribe()
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    // The enabled switch is not checked, since PushFacadeImpl::setEnabled turns it off before
    // calling this. Having nothing to withdraw counts as success.
    if (!isConfigured())
        co_return PushSyncResult{true, QStringLiteral("本来就没登记")};
    auto coding = _deviceCode();
    const std::optional<QString> code = co_await coding;
    const std::unique_ptr<RelayClient> relay = clientFor(relayUrl());
    if (!code || !relay)
        co_return PushSyncResult{true, QStringLiteral("本来就没登记")};
    try {
        auto ensuring = ensureDeviceId();
        const QString device = co_await ensuring;
        auto removing = relay->unregisterDevice(device, *code, instanceId());
        const qint64 removed = co_await removing;
        // Cleared only after the relay has answered, so a failed request leaves the local list as
        // it was.
        auto storing = _deps.prefs->setPushMailboxes({});
        co_await storing;
        co_return PushSyncResult{true, QStringLiteral("已退订 %1 个邮箱").arg(removed)};
    } catch (const AppException &e) {
        co_return PushSyncResult{false, e.message()};
    }
}

QCoro::Task<QStringList> PushService::remoteMailboxes()
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    if (!isConfigured())
        co_return QStringList();
    auto coding = _deviceCode();
    const std::optional<QString> code = co_await coding;
    const std::unique_ptr<RelayClient> relay = clientFor(relayUrl());
    if (!code || !relay)
        co_return QStringList();
    try {
        auto ensuring = ensureDeviceId();
        const QString device = co_await ensuring;
        auto listing = relay->devices(device, *code, instanceId());
        co_return co_await listing;
    } catch (const AppException &) {
        // A relay failure looks the same to the caller as a device with no mailboxes.
        co_return QStringList();
    }
}

QCoro::Task<PushSyncResult> PushService::configure(QString newInstanceId, QString pairingCode, QString relayAddress)
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    // A usable managed config takes precedence, so the manual values passed in are ignored and
    // only the device id is made sure of.
    if (_managedUsable()) {
        auto ensuring = ensureDeviceId();
        co_await ensuring;
        co_return PushSyncResult{true, QStringLiteral("推送配置由托管服务提供，无需手动填写")};
    }
    const QString address = relayAddress.trimmed();
    const QString slot = newInstanceId.trimmed();
    // The old values are read before anything is written, because withdrawing the old registration
    // needs the address, slot and device id it was made with.
    const QString oldSlot = _deps.prefs->pushInstanceId();
    const QString oldDevice = _deps.prefs->pushDeviceId();
    const QString oldAddress = _deps.prefs->pushRelayUrl();
    // A first setup has no old slot and is not a switch. Saving the same slot again is not one
    // either, so its registration and pairing code stay.
    const bool switching = !oldSlot.isEmpty() && oldSlot != slot;
    if (switching) {
        auto retiring = _retireOldRegistration(oldAddress, oldSlot, oldDevice);
        co_await retiring;
        // The retired slot keeps no secret here, whether its relay answered or not.
        try {
            auto deleting = _deps.tokens->deletePushToken(oldSlot);
            co_await deleting;
        } catch (...) {
            DebugLog::write(QStringLiteral("推送：删除旧实例位的配对码失败：") + describeCurrentError());
        }
    }
    auto storingAddress = _deps.prefs->setPushRelayUrl(address.isEmpty() ? std::nullopt : std::optional<QString>(address));
    co_await storingAddress;
    auto storingSlot = _deps.prefs->setPushInstanceId(slot.isEmpty() ? std::nullopt : std::optional<QString>(slot));
    co_await storingSlot;
    // Has to follow the storing of the slot: it compares the device id with the current slot and
    // mints a new one when they differ.
    auto ensuring = ensureDeviceId();
    co_await ensuring;
    // A blank pairing code leaves the one already stored for this slot, so the address can be
    // changed without typing the code again.
    if (!pairingCode.trimmed().isEmpty() && !slot.isEmpty()) {
        auto writing = _deps.tokens->writePushToken(slot, pairingCode.trimmed());
        co_await writing;
    }
    if (switching)
        co_return PushSyncResult{true, QStringLiteral("已换到 ") + slot + QStringLiteral("，旧实例位的登记已退订")};
    co_return PushSyncResult{true, QStringLiteral("已保存")};
}

QCoro::Task<void> PushService::_retireOldRegistration(QString relayAddress, QString oldSlot, QString device)
{
    // Without an address or a device id there is no registration that could be withdrawn.
    if (relayAddress.isEmpty() || device.isEmpty())
        co_return;
    auto self = shared_from_this();
    try {
        auto reading = _deps.tokens->readPushToken(oldSlot);
        const std::optional<QString> code = co_await reading;
        if (!code || code->isEmpty())
            co_return;
        const std::unique_ptr<RelayClient> relay = clientFor(relayAddress);
        if (!relay)
            co_return;
        auto removing = relay->unregisterDevice(device, *code, oldSlot);
        const qint64 removed = co_await removing;
        DebugLog::write(QStringLiteral("推送：换实例位前退订 %1 上的 %2 条").arg(oldSlot).arg(removed));
    } catch (...) {
        // Failures end here on purpose of the switch: an unreachable old relay must not keep
        // configure from saving the new settings.
        DebugLog::write(QStringLiteral("推送：退订旧实例位失败（忽略）：") + describeCurrentError());
    }
}

QCoro::Task<RelayHealth> PushService::checkRelay(QString relayAddress)
{
    // Takes the address as an argument and needs no pairing code, so an address can be tested
    // before it is saved.
    const std::unique_ptr<RelayClient> relay = clientFor(relayAddress);
    if (!relay)
        throw NetworkException(QStringLiteral("地址是空的"));
    auto asking = relay->health();
    co_return co_await asking;
}

QCoro::Task<RelayVerifyResult> PushService::verifyWebhook(QString webhookUrl)
{
    auto self = shared_from_this();
    auto refreshing = refreshManagedConfig();
    co_await refreshing;
    // Unlike syncAll, this reports missing setup by throwing; checkChain catches AppException and
    // turns it into a failed result.
    if (!isConfigured())
        throw NetworkException(QStringLiteral("还没有填中转地址和实例位"));
    auto coding = _deviceCode();
    const std::optional<QString> code = co_await coding;
    if (!code)
        throw ApiException(QStringLiteral("还没有设备配对码"), 401, QStringLiteral("还没有设备配对码"));
    const std::unique_ptr<RelayClient> relay = clientFor(relayUrl());
    if (!relay)
        throw NetworkException(QStringLiteral("还没有填中转地址和实例位"));
    auto asking = relay->verifyWebhook(*code, instanceId(), webhookUrl);
    co_return co_await asking;
}

QCoro::Task<QString> PushService::resolveProfileId(QString slot, QString mailboxEmail)
{
    // A message for another slot resolves to no profile, which the caller sees as an empty id.
    if (!isConfigured() || slot.isEmpty() || slot != instanceId())
        co_return QString();
    auto self = shared_from_this();
    auto loading = _deps.profiles();
    QList<Profile> profiles = co_await loading;
    profiles.removeIf([](const Profile &p) { return !p.isLoggedIn(); });
    if (profiles.isEmpty())
        co_return QString();
    // With a single signed-in profile the slot alone decides, and the mailbox lists are not
    // loaded.
    if (profiles.size() == 1)
        co_return profiles.first().id;
    // With several profiles the mailbox address decides, and the first profile that lists it wins.
    // A message without an address stays unresolved.
    const QString target = mailboxEmail.trimmed().toLower();
    if (target.isEmpty())
        co_return QString();
    for (const Profile &profile : profiles) {
        auto listing = _deps.mailboxes(profile.id);
        const QStringList addresses = co_await listing;
        for (const QString &address : addresses) {
            if (address.trimmed().toLower() == target)
                co_return profile.id;
        }
    }
    co_return QString();
}

QCoro::Task<std::optional<PushMailEvent>> PushService::decode(QVariantMap data)
{
    // A message of another slot (or of any while none is configured) is still read: a settings
    // or draft change is pulled, and new mail resolves to no profile, so every profile syncs.
    const QString kind = kindOf(data);
    if (kind == QStringLiteral("config_changed")) {
        // Change notices run their callback here and yield no event, so they do not reach the mail
        // streams.
        if (_deps.onConfigChanged)
            _deps.onConfigChanged();
        co_return std::nullopt;
    }
    if (kind == QStringLiteral("draft_changed")) {
        if (_deps.onDraftChanged)
            _deps.onDraftChanged();
        co_return std::nullopt;
    }
    if (kind != QStringLiteral("new_mail"))
        co_return std::nullopt;
    bool ok = false;
    // Going through text accepts the id as a number or a string: "42" and 42 both give 42, while
    // "abc", "0" and "-3" drop the message.
    const qint64 emailId = data.value(QStringLiteral("emailId")).toString().trimmed().toLongLong(&ok, 10);
    if (!ok || emailId <= 0)
        co_return std::nullopt;
    auto self = shared_from_this();
    auto resolving = resolveProfileId(data.value(QStringLiteral("instanceId")).toString(),
                                      data.value(QStringLiteral("mailboxEmail")).toString());
    const QString profileId = co_await resolving;
    co_return PushMailEvent{profileId, emailId, data.value(QStringLiteral("code")).toString()};
}

Stream<PushMailEvent> PushService::background()
{
    // Hooks into the process-wide stream once; later calls only return the service's own stream,
    // so a raw message is not decoded twice.
    if (!_backgroundHooked) {
        _backgroundHooked = true;
        const std::weak_ptr<PushService> weak = weak_from_this();
        const auto deliver = [weak](QVariantMap data) {
            auto service = weak.lock();
            if (!service)
                return;
            startDetached([](std::shared_ptr<PushService> s, QVariantMap d) -> QCoro::Task<void> {
                auto decoding = s->decode(std::move(d));
                const auto event = co_await decoding;
                if (event)
                    s->_background.add(*event);
            }(service, std::move(data)));
        };
        _backgroundRaw = rawBackground().stream().listen(deliver);
        // The parked message after the caller has subscribed.
        QTimer::singleShot(0, [deliver] {
            if (auto message = takeParked())
                deliver(*message);
        });
    }
    return _background.stream();
}

void PushService::backgroundEntry(const QVariantMap &data, const std::function<void()> &onConfigChanged,
                                  const std::function<void()> &onDraftChanged)
{
    // Uses no member of a service, which is why the two change callbacks are passed in instead of
    // being taken from the dependencies.
    const QString kind = kindOf(data);
    if (kind == QStringLiteral("config_changed")) {
        if (onConfigChanged)
            onConfigChanged();
        return;
    }
    if (kind == QStringLiteral("draft_changed")) {
        if (onDraftChanged)
            onDraftChanged();
        return;
    }
    // With a listener the message goes straight on; without one it is parked until background() is
    // first called. There is one place, so a newer message replaces a parked one.
    if (rawBackground().stream().listenerCount() > 0)
        rawBackground().add(data);
    else
        parked() = data;
}

std::optional<QVariantMap> PushService::takeParked()
{
    std::optional<QVariantMap> message = std::move(parked());
    // Moving from an optional leaves it engaged, so without the reset the same message would
    // appear parked again, with its contents moved out.
    parked().reset();
    return message;
}

PushFacadeImpl::PushFacadeImpl(std::shared_ptr<PushService> service) : _service(std::move(service)) {}

bool PushFacadeImpl::enabled() const
{
    return _service->enabled();
}

QCoro::Task<PushStatus> PushFacadeImpl::status()
{
    // The local copy keeps the service alive even if the facade is destroyed during a suspension;
    // the other coroutines of this class do the same.
    auto service = _service;
    auto refreshing = service->refreshManagedConfig();
    co_await refreshing;
    co_return PushStatus{service->supported(), service->hasPushConfig(), service->isConfigured(), service->deviceIdValid()};
}

QCoro::Task<PushActionResult> PushFacadeImpl::setEnabled(bool on)
{
    auto service = _service;
    // Stored before syncAll runs, because syncAll refuses to register while the switch is off. If
    // the relay call then fails, the switch keeps its new value and only the result reports the
    // failure.
    auto storing = service->setEnabled(on);
    co_await storing;
    auto running = on ? service->syncAll(QStringLiteral("托管推送开关")) : service->unsubscribe();
    const PushSyncResult result = co_await running;
    co_return PushActionResult{result.ok, result.message, std::nullopt};
}

QCoro::Task<PushActionResult> PushFacadeImpl::registerDevice()
{
    auto service = _service;
    auto running = service->syncAll(QStringLiteral("托管推送手动登记"));
    const PushSyncResult result = co_await running;
    co_return PushActionResult{result.ok, result.message, std::nullopt};
}

QCoro::Task<PushActionResult> PushFacadeImpl::unregisterDevice()
{
    auto service = _service;
    auto running = service->unsubscribe();
    const PushSyncResult result = co_await running;
    co_return PushActionResult{result.ok, result.message, std::nullopt};
}

QCoro::Task<PushActionResult> PushFacadeImpl::checkChain()
{
    auto service = _service;
    auto refreshing = service->refreshManagedConfig();
    co_await refreshing;
    if (service->relayUrl().trimmed().isEmpty())
        co_return PushActionResult{false, QStringLiteral("还没有可用的中转地址"), std::nullopt};
    try {
        auto checking = service->checkRelay(service->relayUrl());
        const RelayHealth health = co_await checking;
        auto verifying = service->verifyWebhook();
        const RelayVerifyResult verify = co_await verifying;
        const bool codeGood = verify.pairingAccepted();
        // urlOk has three states, and only an explicit false counts as a problem; an unset value
        // means no verdict and does not fail the check.
        const bool urlRefused = verify.urlOk == std::optional<bool>(false);
        QStringList problems;
        if (!health.pushConfigured)
            problems << QStringLiteral("推送中转还没有配好推送服务（推送发不出去）");
        if (!codeGood)
            problems << QStringLiteral("设备配对码不对");
        if (urlRefused)
            problems << QStringLiteral("推送地址填得不对");
        QString summary;
        // Problems come first, so the time of the last event is in the summary only when the
        // checks passed; the detailed result carries it in either case.
        if (!problems.isEmpty())
            summary = QStringLiteral("链路检查未通过：") + problems.join(QStringLiteral("；"));
        else if (verify.lastEventAt)
            summary = QStringLiteral("链路检查通过：中转可达、凭证与地址都对。最近一次收到推送：") + *verify.lastEventAt;
        else
            summary = QStringLiteral("链路检查通过：中转可达、凭证与地址都对。推送中转还没收到过来信 —— "
                                     "确认实例后台里已经填好地址并打开了开关");
        const bool ok = problems.isEmpty();
        co_return PushActionResult{
            ok, summary, PushChainCheck{true, health.pushConfigured, verify.codeOk, verify.urlOk, verify.lastEventAt, summary}};
    } catch (const AppException &e) {
        co_return PushActionResult{false, e.message(), std::nullopt};
    }
}

QCoro::Task<void> PushFacadeImpl::clearManualConfig()
{
    auto service = _service;
    auto clearing = service->clearManualConfig();
    co_await clearing;
}
