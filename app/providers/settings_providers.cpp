/*
 * Keeps user settings as observable state on top of the preference store and derives the active
 * theme from them. A build reads the stored value, and the builds that go through following() run
 * again when the settings revision changes. Setters write through the same store, some publishing
 * the new value before the write and others only after reading it back. Coroutines that touch
 * their controller after suspending first take a shared pointer to it. At the end, the chosen pack
 * id is matched against the registered packs and turned into a dark and light theme pair.
 */
#include "providers/settings_providers.h"

#include "core/model/external_allowlist.h"
#include "core/storage/prefs_store.h"
#include "core/theme/app_theme.h"
#include "extension/app_extension_registry.h"
#include "extension/theme_pack.h"
#include "providers/core_providers.h"

#include <QSet>

using std::chrono::milliseconds;

// This template member is defined here and not in the header, so it is instantiated by the
// controllers whose methods live in this file. A controller implemented in another source file
// could not link against it without an explicit instantiation.
template<typename S>
std::shared_ptr<PrefsStore> PrefController<S>::prefs() const
{
    return this->ref().read(prefsStoreProvider);
}

namespace {

// The store, rebuilding on every settings change.
std::shared_ptr<PrefsStore> following(Ref &ref)
{
    // The revision's value is dropped; watching it is what ties the caller's build to later
    // preference writes, since the store object itself can stay the same while its contents
    // change.
    ref.watch(prefsRevisionProvider);
    return ref.watch(prefsStoreProvider);
}

// Folds the empty string into "none", so readers have one absent case to test: "" gives none, "de"
// stays "de", and none stays none.
std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

ThemeMode ThemeModeController::build(Ref &ref)
{
    return themeModeFromName(following(ref)->themeMode());
}

QCoro::Task<void> ThemeModeController::set(ThemeMode mode)
{
    // A member coroutine holds only the raw this pointer. This copy keeps the controller alive
    // until the write has finished, even if its provider lets go of it meanwhile.
    const auto self = shared_from_this();
    publish(mode);
    auto write = prefs()->setThemeMode(themeModeName(mode));
    co_await write;
}

std::optional<QString> LocaleController::build(Ref &ref)
{
    return nonEmpty(following(ref)->localeCode());
}

QCoro::Task<void> LocaleController::set(std::optional<QString> languageCode)
{
    const auto self = shared_from_this();
    // Cleaned once and used for both the published state and the store, so the two cannot disagree
    // about an empty code.
    const auto code = nonEmpty(std::move(languageCode));
    publish(code);
    auto write = prefs()->setLocaleCode(code);
    co_await write;
}

std::optional<QString> ThemePackController::build(Ref &ref)
{
    return nonEmpty(following(ref)->themePackId());
}

QCoro::Task<void> ThemePackController::set(std::optional<QString> id)
{
    const auto self = shared_from_this();
    const auto chosen = nonEmpty(std::move(id));
    publish(chosen);
    auto write = prefs()->setThemePackId(chosen);
    co_await write;
}

milliseconds PollIntervalController::build(Ref &ref)
{
    return following(ref)->pollInterval();
}

// Publishes twice: first the requested interval for an immediate response, then whatever the store
// kept. With the range given in the header, a request for 10 s shows 10 s at first and 60 s once
// the write is done.
QCoro::Task<void> PollIntervalController::set(milliseconds interval)
{
    const auto self = shared_from_this();
    publish(interval);
    // Fetched before suspending, so reading the value back needs no access to ref() after the
    // controller may have been disposed.
    const auto store = prefs();
    auto write = store->setPollInterval(interval);
    co_await write;
    publish(store->pollInterval());
}

milliseconds SendDelayController::build(Ref &ref)
{
    return following(ref)->sendDelay();
}

// Unlike the poll interval, the stored value is not read back here. A delay the store adjusts,
// such as 1500 ms losing its fraction, shows as requested until the next build.
QCoro::Task<void> SendDelayController::set(milliseconds delay)
{
    const auto self = shared_from_this();
    publish(delay);
    auto write = prefs()->setSendDelay(delay);
    co_await write;
}

bool FlagController::build(Ref &ref)
{
    // Both branches watch the store provider; following() adds the dependency on the settings
    // revision.
    const auto store = _follows ? following(ref) : ref.watch(prefsStoreProvider);
    // The parentheses are required, because a call binds tighter than the member-pointer operator.
    return ((*store).*_read)();
}

QCoro::Task<void> FlagController::set(bool on)
{
    const auto self = shared_from_this();
    publish(on);
    const auto store = prefs();
    auto write = ((*store).*_write)(on);
    co_await write;
}

// The final true makes this flag and the next three rebuild on settings changes, so writes made
// outside the controller reach them.
PrefetchFullController::PrefetchFullController()
    : FlagController(&PrefsStore::prefetchFull, &PrefsStore::setPrefetchFull, true)
{
}
NotifyEnabledController::NotifyEnabledController()
    : FlagController(&PrefsStore::notifyEnabled, &PrefsStore::setNotifyEnabled, true)
{
}
NotifyBannerController::NotifyBannerController()
    : FlagController(&PrefsStore::notifyBanner, &PrefsStore::setNotifyBanner, true)
{
}
QuietTrackingPixelsController::QuietTrackingPixelsController()
    : FlagController(&PrefsStore::quietTrackingPixels, &PrefsStore::setQuietTrackingPixels, true)
{
}
// The final false, here and in the next two, leaves out the revision: the flag is read at build
// and then changes through set() or toggle().
SidebarMailboxesController::SidebarMailboxesController()
    : FlagController(&PrefsStore::sidebarMailboxesExpanded, &PrefsStore::setSidebarMailboxesExpanded, false)
{
}
SidebarComposeController::SidebarComposeController()
    : FlagController(&PrefsStore::sidebarComposeExpanded, &PrefsStore::setSidebarComposeExpanded, false)
{
}
UpdateCheckEnabledController::UpdateCheckEnabledController()
    : FlagController(&PrefsStore::updateCheckEnabled, &PrefsStore::setUpdateCheckEnabled, false)
{
}

QStringList ExternalAllowedHostsController::build(Ref &ref)
{
    return following(ref)->externalAllowedHosts();
}

// Nothing is published before the write, so a failed write leaves the visible list as it was. A
// pattern already listed in its normalised form causes no write but still counts as success.
QCoro::Task<bool> ExternalAllowedHostsController::add(QString pattern)
{
    const auto self = shared_from_this();
    const auto normalised = normalizeDomainPattern(pattern);
    if (!normalised)
        co_return false;
    const auto store = prefs();
    QStringList list = store->externalAllowedHosts();
    if (!list.contains(*normalised)) {
        list.append(*normalised);
        auto write = store->setExternalAllowedHosts(list);
        co_await write;
    }
    publish(store->externalAllowedHosts());
    co_return true;
}

// The pattern is compared exactly and is not normalised as in add(), so callers must pass the
// entry as it appears in the published list.
QCoro::Task<void> ExternalAllowedHostsController::remove(QString pattern)
{
    const auto self = shared_from_this();
    const auto store = prefs();
    QStringList list = store->externalAllowedHosts();
    list.removeAll(pattern);
    auto write = store->setExternalAllowedHosts(list);
    co_await write;
    publish(store->externalAllowedHosts());
}

double PaneListWidthController::build(Ref &ref)
{
    return ref.watch(prefsStoreProvider)->paneListWidth();
}

QCoro::Task<void> PaneListWidthController::set(double width)
{
    const auto self = shared_from_this();
    publish(width);
    auto write = prefs()->setPaneListWidth(width);
    co_await write;
}

QStringList SidebarInstanceExpansionController::build(Ref &ref)
{
    const QSet<QString> stored = ref.watch(prefsStoreProvider)->collapsedSidebarInstances();
    QStringList ids(stored.cbegin(), stored.cend());
    // A QSet has no stable order, so sorting makes equal stored sets build equal lists. Later
    // collapses go to the end: stored {b, a} builds [a, b], and collapsing "0" then gives [a, b,
    // 0] until the next build.
    ids.sort();
    return ids;
}

QCoro::Task<void> SidebarInstanceExpansionController::store(QStringList collapsed)
{
    const auto self = shared_from_this();
    publish(collapsed);
    auto write = prefs()->setCollapsedSidebarInstances(QSet<QString>(collapsed.cbegin(), collapsed.cend()));
    co_await write;
}

QCoro::Task<void> SidebarInstanceExpansionController::toggle(QString profileId)
{
    // Being in the list means collapsed, so toggling must expand. This has to be worked out before
    // profileId is moved from on the next line.
    const bool expand = state().contains(profileId);
    return setExpanded(std::move(profileId), expand);
}

QCoro::Task<void> SidebarInstanceExpansionController::setExpanded(QString profileId, bool expanded)
{
    QStringList collapsed = state();
    // The list holds collapsed ids, so contains() equal to expanded means a change is due. For a
    // listed id, expanded = true goes on (true against true), while expanded = false returns here.
    if (collapsed.contains(profileId) != expanded)
        co_return; // already so
    if (expanded)
        collapsed.removeAll(profileId);
    else
        collapsed.append(profileId);
    // No shared pointer is needed here: store() holds one for the write, and nothing after the
    // await uses this.
    auto write = store(collapsed);
    co_await write;
}

QCoro::Task<void> SidebarInstanceExpansionController::expandAll()
{
    if (state().isEmpty())
        co_return;
    auto write = store({});
    co_await write;
}

// Hashes the same two fields that operator== compares, as equal values must hash alike. The phrase
// order counts in both.
size_t qHash(const WritingSnippets &snippets, size_t seed)
{
    return qHashMulti(seed, snippets.signature, qHashRange(snippets.phrases.cbegin(), snippets.phrases.cend()));
}

WritingSnippets WritingSnippetsController::build(Ref &ref)
{
    const auto store = following(ref);
    return {store->signatureFor(_address), store->phrasesFor(_address)};
}

QCoro::Task<void> WritingSnippetsController::setSignature(QString text)
{
    const auto self = shared_from_this();
    const auto store = prefs();
    auto write = store->setSignature(_address, std::move(text));
    co_await write;
    // Checked here as well as in publish(), because state() is evaluated as an argument before
    // publish() runs. Taking the phrases after the await keeps a phrase change that was published
    // during the write.
    if (!self->isDisposed())
        publish({store->signatureFor(_address), state().phrases});
}

QCoro::Task<void> WritingSnippetsController::setPhrases(QList<WritingSnippet> phrases)
{
    const auto self = shared_from_this();
    const auto store = prefs();
    auto write = store->setPhrases(_address, std::move(phrases));
    co_await write;
    if (!self->isDisposed())
        publish({state().signature, store->phrasesFor(_address)});
}

bool instanceMailboxesExpanded(const QStringList &collapsed, bool mayExpand, const QString &profileId)
{
    return mayExpand && !collapsed.contains(profileId);
}

// The extern declarations in the included header give these const objects external linkage;
// without them a namespace-scope const would be private to this file.
const NotifierProvider<ThemeModeController> themeModeProvider{"themeModeProvider"};
const NotifierProvider<LocaleController> localeProvider{"localeProvider"};
const NotifierProvider<ThemePackController> themePackProvider{"themePackProvider"};
const NotifierProvider<PollIntervalController> pollIntervalProvider{"pollIntervalProvider"};
const NotifierProvider<PrefetchFullController> prefetchFullProvider{"prefetchFullProvider"};
const NotifierProvider<NotifyEnabledController> notifyEnabledProvider{"notifyEnabledProvider"};
const NotifierProvider<NotifyBannerController> notifyBannerProvider{"notifyBannerProvider"};
const NotifierProvider<SendDelayController> sendDelayProvider{"sendDelayProvider"};
const NotifierProviderFamily<WritingSnippetsController, QString> writingSnippetsProvider{"writingSnippetsProvider"};
const NotifierProvider<QuietTrackingPixelsController> quietTrackingPixelsProvider{"quietTrackingPixelsProvider"};
const NotifierProvider<ExternalAllowedHostsController> externalAllowedHostsProvider{"externalAllowedHostsProvider"};
const NotifierProvider<PaneListWidthController> paneListWidthProvider{"paneListWidthProvider"};
const NotifierProvider<SidebarMailboxesController> sidebarMailboxesExpandedProvider{"sidebarMailboxesExpandedProvider"};
const NotifierProvider<SidebarComposeController> sidebarComposeExpandedProvider{"sidebarComposeExpandedProvider"};
const NotifierProvider<SidebarInstanceExpansionController> sidebarInstanceExpansionProvider{
    "sidebarInstanceExpansionProvider"};
const NotifierProvider<UpdateCheckEnabledController> updateCheckEnabledProvider{"updateCheckEnabledProvider"};

// Watches nothing, so a later registration does not trigger a rebuild. Extensions need to be
// registered before the first read.
const Provider<QList<std::shared_ptr<ThemePack>>> registeredThemePacksProvider{
    "registeredThemePacksProvider", [](Ref &) { return AppExtensionRegistry::instance().themePacks(); }};

const Provider<std::shared_ptr<ThemePack>> activeThemePackProvider{"activeThemePackProvider", [](Ref &ref) {
    // Both providers are watched before the early return, so the dependencies are the same whether
    // or not a pack is chosen.
    const auto id = ref.watch(themePackProvider);
    const auto packs = ref.watch(registeredThemePacksProvider);
    if (!id)
        return std::shared_ptr<ThemePack>();
    for (const auto &pack : packs)
        if (pack && pack->id() == *id)
            return pack;
    // An id that matches no registered pack ends like no choice at all, with null, and the default
    // themes apply.
    return std::shared_ptr<ThemePack>();
}};

const Provider<std::pair<ThemeData, ThemeData>> activeThemeDataProvider{"activeThemeDataProvider", [](Ref &ref) {
    const auto pack = ref.watch(activeThemePackProvider);
    std::optional<ThemeData> dark, light;
    if (pack) {
        dark = pack->build(Brightness::dark);
        light = pack->build(Brightness::light);
    }
    // Each brightness falls back separately: a pack that builds only a dark theme is paired with
    // the application's light one.
    return std::make_pair(dark.value_or(AppTheme::dark()), light.value_or(AppTheme::light()));
}};
