#pragma once

#include "core/model/writing_snippets.h"
#include "core/theme/theme_mode.h"
#include "extension/theme_data.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class PrefsStore;
class ThemePack;

// One controller per user-facing setting: it holds the value, reads it from the preference
// store when first used and writes every change back through the store. Controllers that
// "follow" the settings change signal rebuild from the store after every preference or token
// write (so writes made elsewhere — roaming, the AI settings, push setup — reach them); the
// others read their key once and change only through their own operations. Operations publish
// at once and complete when the store has written; a failed write ends the operation with its
// error and the published state stays until the next build.

// Base of the controllers: the store, read without recording a dependency.
template<typename S>
class PrefController : public Notifier<S>, public std::enable_shared_from_this<PrefController<S>> {
protected:
    std::shared_ptr<PrefsStore> prefs() const;
    // Publishes unless the scope has ended meanwhile.
    void publish(S state)
    {
        if (!this->isDisposed())
            this->setState(std::move(state));
    }
};

class ThemeModeController : public PrefController<ThemeMode> {
public:
    ThemeMode build(Ref &ref) override;
    QCoro::Task<void> set(ThemeMode mode);
};

// The chosen language code, or none to follow the system language.
class LocaleController : public PrefController<std::optional<QString>> {
public:
    std::optional<QString> build(Ref &ref) override;
    // An empty or absent code publishes none and removes the key.
    QCoro::Task<void> set(std::optional<QString> languageCode);
};

class ThemePackController : public PrefController<std::optional<QString>> {
public:
    std::optional<QString> build(Ref &ref) override;
    // An empty id counts as none (the key is removed).
    QCoro::Task<void> set(std::optional<QString> id);
};

class PollIntervalController : public PrefController<std::chrono::milliseconds> {
public:
    std::chrono::milliseconds build(Ref &ref) override;
    // Stores the whole seconds kept within 60 … 3600, then publishes what the store holds.
    QCoro::Task<void> set(std::chrono::milliseconds interval);
};

class SendDelayController : public PrefController<std::chrono::milliseconds> {
public:
    std::chrono::milliseconds build(Ref &ref) override;
    // Stores the whole seconds (fractions dropped) kept within 0 … 600.
    QCoro::Task<void> set(std::chrono::milliseconds delay);
};

// A flag kept in one preference; `Follows` says whether it rebuilds on every settings change.
class FlagController : public PrefController<bool> {
public:
    using Read = bool (PrefsStore::*)() const;
    using Write = QCoro::Task<void> (PrefsStore::*)(bool);
    FlagController(Read read, Write write, bool follows) : _read(read), _write(write), _follows(follows) {}

    bool build(Ref &ref) override;
    QCoro::Task<void> set(bool on);
    QCoro::Task<void> toggle() { return set(!state()); }

private:
    Read _read;
    Write _write;
    bool _follows;
};

class PrefetchFullController : public FlagController {
public:
    PrefetchFullController();
};
class NotifyEnabledController : public FlagController {
public:
    NotifyEnabledController();
};
class NotifyBannerController : public FlagController {
public:
    NotifyBannerController();
};
// True removes the key (the default).
class QuietTrackingPixelsController : public FlagController {
public:
    QuietTrackingPixelsController();
};
class SidebarMailboxesController : public FlagController {
public:
    SidebarMailboxesController();
};
class SidebarComposeController : public FlagController {
public:
    SidebarComposeController();
};
class UpdateCheckEnabledController : public FlagController {
public:
    UpdateCheckEnabledController();
};

class ExternalAllowedHostsController : public PrefController<QStringList> {
public:
    QStringList build(Ref &ref) override;
    // Normalises the pattern (false, nothing written, when it is rejected), appends it when the
    // stored list lacks it, publishes the stored list and returns true.
    QCoro::Task<bool> add(QString pattern);
    // Writes the stored list without every entry equal to `pattern` (always written), then
    // publishes the stored list.
    QCoro::Task<void> remove(QString pattern);
};

class PaneListWidthController : public PrefController<double> {
public:
    double build(Ref &ref) override;
    QCoro::Task<void> set(double width);
};

// The profile ids whose sidebar group is collapsed, in the order they were collapsed.
class SidebarInstanceExpansionController : public PrefController<QStringList> {
public:
    QStringList build(Ref &ref) override;
    QCoro::Task<void> toggle(QString profileId);
    QCoro::Task<void> setExpanded(QString profileId, bool expanded);
    QCoro::Task<void> expandAll();

private:
    QCoro::Task<void> store(QStringList collapsed);
};

// The signature and phrases of one sender address.
struct WritingSnippets {
    QString signature;
    QList<WritingSnippet> phrases;
    bool operator==(const WritingSnippets &) const = default;
};
size_t qHash(const WritingSnippets &snippets, size_t seed = 0);

class WritingSnippetsController : public PrefController<WritingSnippets> {
public:
    explicit WritingSnippetsController(QString address) : _address(std::move(address)) {}
    WritingSnippets build(Ref &ref) override;
    // An empty text removes the address's signature.
    QCoro::Task<void> setSignature(QString text);
    // An empty list removes the address's phrases.
    QCoro::Task<void> setPhrases(QList<WritingSnippet> phrases);

private:
    QString _address;
};

extern const NotifierProvider<ThemeModeController> themeModeProvider;
extern const NotifierProvider<LocaleController> localeProvider;
extern const NotifierProvider<ThemePackController> themePackProvider;
extern const NotifierProvider<PollIntervalController> pollIntervalProvider;
extern const NotifierProvider<PrefetchFullController> prefetchFullProvider;
extern const NotifierProvider<NotifyEnabledController> notifyEnabledProvider;
extern const NotifierProvider<NotifyBannerController> notifyBannerProvider;
extern const NotifierProvider<SendDelayController> sendDelayProvider;
// Argument: the sender mailbox address (the empty text when there is none).
extern const NotifierProviderFamily<WritingSnippetsController, QString> writingSnippetsProvider;
extern const NotifierProvider<QuietTrackingPixelsController> quietTrackingPixelsProvider;
extern const NotifierProvider<ExternalAllowedHostsController> externalAllowedHostsProvider;
extern const NotifierProvider<PaneListWidthController> paneListWidthProvider;
extern const NotifierProvider<SidebarMailboxesController> sidebarMailboxesExpandedProvider;
extern const NotifierProvider<SidebarComposeController> sidebarComposeExpandedProvider;
extern const NotifierProvider<SidebarInstanceExpansionController> sidebarInstanceExpansionProvider;
extern const NotifierProvider<UpdateCheckEnabledController> updateCheckEnabledProvider;

// The theme packs of all registered extensions, read once.
extern const Provider<QList<std::shared_ptr<ThemePack>>> registeredThemePacksProvider;
// The registered pack with the chosen id (the first such), or null.
extern const Provider<std::shared_ptr<ThemePack>> activeThemePackProvider;
// (dark theme, light theme): the active pack's, or the application's defaults where there is
// no pack or it builds none.
extern const Provider<std::pair<ThemeData, ThemeData>> activeThemeDataProvider;

// Whether a profile's mailbox group in the sidebar shows expanded: never while the group may
// not expand, otherwise when the profile is not collapsed.
bool instanceMailboxesExpanded(const QStringList &collapsed, bool mayExpand, const QString &profileId);
