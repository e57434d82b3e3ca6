/*
 * Builds the read-only diagnostics blocks for each instance, plus a self-check that queries its
 * services on demand. buildBlocks() watches the profile, capability, mailbox and scheduler
 * providers and turns their values into label and value rows, so it keeps no data of its own
 * beyond the map of self-check blocks. Those blocks outlive a rebuild because the section looks
 * them up by profile id before making new ones. Within a block, run() starts a detached coroutine,
 * and a generation counter decides whether its results may still reach the screen. All drawing
 * there goes through refresh(), which derives the view from the sign-in, started and pending
 * flags.
 */
#include "features/settings/ui/sections/diagnostics_section.h"

#include "core/defaults/app_defaults.h"
#include "core/model/instance_capabilities.h"
#include "core/storage/token_store.h"
#include "core/ui/list_page_helpers.h"
#include "data/repositories/config_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_note.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Gives local time as "yyyy-MM-dd HH:mm:ss", or "-" when there is no time. The fixed layout
// matters to buildBlocks(), which cuts the date off by position.
QString localStamp(const std::optional<QDateTime> &time)
{
    if (!time)
        return QStringLiteral("-");
    // The ISO form up to the seconds is 19 characters long: 10 for the date, one for the T and 8
    // for the time. Whatever follows is cut before the T becomes a space.
    return time->toLocalTime().toString(Qt::ISODate).left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// The base for nearly all text in this section: wrapped, and selectable by mouse and keyboard so
// that values can be copied out. Callers may pass no parent if they hand the label to a group or
// layout afterwards.
QLabel *selectable(const QString &text, QWidget *parent, ColorRole role = ColorRole::onSurface)
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyTextStyle(label, TextStyle::bodySmall);
    KitTheme::bindColor(label, role);
    return label;
}

// The row has no parent when it is returned, so the caller has to place it in a group. The key
// column is fixed at 130 pixels to line up values across rows, and a long value wraps inside the
// remaining width.
QWidget *keyValue(const QString &key, const QString &value)
{
    auto *row = new QWidget();
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 6, 16, 6);
    auto *k = selectable(key, row, ColorRole::onSurfaceVariant);
    k->setFixedWidth(130);
    line->addWidget(k, 0, Qt::AlignTop);
    line->addWidget(selectable(value, row), 1);
    return row;
}

QWidget *group(const QString &title, const QList<QWidget *> &rows)
{
    return new SettingsGroup(SettingsGroupHeader{title, {}, {}, nullptr}, rows);
}

// One probe: mark, label, subtitle; a tap folds the body out.
QWidget *probeRow(const ProbeResult &result)
{
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("self-check-row-") + result.label);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(16, 8, 16, 8);
    auto *head = new QHBoxLayout();
    // Success picks both the icon and its colour, so the outcome can be told without relying on
    // colour alone.
    const bool ok = result.succeeded();
    head->addWidget(new IconView(ok ? QStringLiteral("check_circle") : QStringLiteral("error_outline"), 18,
                                 ok ? ColorRole::primary : ColorRole::error, row),
                    0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    auto *title = plainLabel(result.label, row);
    applyTextStyle(title, TextStyle::titleSmall);
    texts->addWidget(title);
    auto *subtitle = selectable(result.subtitle(), row, ColorRole::onSurfaceVariant);
    subtitle->setObjectName(QStringLiteral("self-check-subtitle"));
    // Caps the subtitle at two text lines plus 2 pixels; with a line spacing of 16 that is 34
    // pixels. Longer answers are clipped here, and the fold-out body carries the detail text.
    subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(subtitle);
    head->addLayout(texts, 1);
    auto *fold = new QToolButton(row);
    fold->setCheckable(true);
    fold->setAutoRaise(true);
    fold->setAccessibleName(result.label);
    Icons::bindButtonIcon(fold, QStringLiteral("expand_more"), ColorRole::onSurfaceVariant, 20);
    head->addWidget(fold, 0, Qt::AlignTop);
    column->addLayout(head);
    auto *body = selectable(result.detailText(), row);
    body->setObjectName(QStringLiteral("self-check-body"));
    // Set after selectable() has applied the small body style, since the later font is the one
    // that has to win.
    body->setFont(monospaceFont(12));
    body->setVisible(false);
    column->addWidget(body);
    // The button is checkable, so toggled carries its new state straight into setVisible. No
    // separate open flag exists, and a row made anew starts folded.
    QObject::connect(fold, &QToolButton::toggled, body, &QWidget::setVisible);
    return row;
}
} // namespace

// ---- SelfCheckBlock -----------------------------------------------------------------------------

SelfCheckBlock::SelfCheckBlock(QString profileId, bool signedIn, bool zh, QWidget *parent)
    : QWidget(parent), _profileId(std::move(profileId)), _signedIn(signedIn), _zh(zh)
{
    setObjectName(QStringLiteral("self-check-") + _profileId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout();
    head->setContentsMargins(16, 8, 16, 8);
    // Created empty; the refresh() at the end of the constructor fills it in. It has to be a label
    // made by selectable(), because refresh() casts it back to QLabel.
    _hint = selectable(QString(), this, ColorRole::onSurfaceVariant);
    head->addWidget(_hint, 1);
    _retry = makeButton(ButtonVariant::tonal, zh ? QStringLiteral("重试") : QStringLiteral("Retry"), QStringLiteral("play_arrow"), this);
    _retry->setObjectName(QStringLiteral("self-check-retry"));
    connect(_retry, &QPushButton::clicked, this, &SelfCheckBlock::run);
    head->addWidget(_retry);
    column->addLayout(head);
    // A separate holder for the results lets refresh() empty this layout without touching the hint
    // and the button above it.
    _rows = new QWidget(this);
    auto *rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(_rows);
    refresh();
}

// Redraws the block from its flags. Signed out shows only the hint, not started shows the hint
// with an enabled button, pending shows the bar, and finished shows one row per result. It must be
// called after any change to those flags.
void SelfCheckBlock::refresh()
{
    auto *hint = static_cast<QLabel *>(_hint);
    if (!_signedIn)
        setPlainText(hint, _zh ? QStringLiteral("先登录 —— 没登录时检查只会得到「未登录」")
                               : QStringLiteral("Sign in first — checking without signing in only gets you \"not signed in\""));
    else if (!_started)
        setPlainText(hint, _zh ? QStringLiteral("点一下逐个检查关键服务，看服务端到底回了什么")
                               : QStringLiteral("Tap to check the key services once and see what the server actually returns"));
    hint->setVisible(!_signedIn || !_started);
    _retry->setEnabled(_signedIn);
    // The rows are always thrown away first, so a second run cannot append to the first one's
    // rows, and bodies that were folded out close again.
    clearLayoutItems(_rows->layout());
    if (!_signedIn || !_started)
        return;
    if (_pending) {
        auto *bar = new QProgressBar();
        bar->setObjectName(QStringLiteral("self-check-progress"));
        // A range of 0 to 0 puts QProgressBar into its busy animation; the results arrive as one
        // list, so there is no step count to show.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        _rows->layout()->addWidget(bar);
        return;
    }
    for (const ProbeResult &result : _results)
        _rows->layout()->addWidget(probeRow(result));
}

// Starts a check and returns at once. It does nothing when signed out, outside a provider scope,
// or when the profile no longer exists. The button stays enabled during a run, so calls may
// overlap.
void SelfCheckBlock::run()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!_signedIn || !scope)
        return;
    // Read at the moment of the click, so the check uses the profile as it is now and not as it
    // was when the block was built.
    const std::optional<Profile> profile = scope->read(profileByIdProvider(_profileId));
    if (!profile)
        return;
    _started = true;
    _pending = true;
    // Each run takes its own number. If run 1 is still waiting when Retry starts run 2, the
    // counter stands at 2, run 1 finds 1 != 2 on its return and drops its results, and the bar
    // stays until run 2 is done.
    const int generation = ++_generation;
    // Drawn before the coroutine starts, so the busy bar is up and the previous rows are gone
    // while the token is being read.
    refresh();
    // The lambda captures nothing and takes its state as parameters, because a coroutine copies
    // parameters into its frame while captures stay in the lambda object, which is gone once run()
    // returns.
    auto running = [](QPointer<SelfCheckBlock> self, Profile profile, std::shared_ptr<TokenStore> tokens, Clock *clock,
                      int generation) -> QCoro::Task<void> {
        // Stays empty if reading the token throws. The check then still runs, without a token, and
        // its rows show what came of it.
        std::optional<QString> token;
        try {
            auto reading = tokens->read(profile.id);
            token = co_await reading;
        } catch (...) {
        }
        // Control comes back here after a wait in which the widget may have been destroyed.
        // Stopping now also saves the service requests of a block that is no longer there.
        if (!self)
            co_return;
        auto checking = runSelfCheck(profile, token, clock);
        const QList<ProbeResult> results = co_await checking;
        // A block gone, or a newer run started, keeps this one off the screen.
        if (!self || self->_generation != generation)
            co_return;
        // The results are stored and the pending flag cleared before refresh(), which reads both.
        self->_results = results;
        self->_pending = false;
        self->refresh();
    };
    startDetached(running(QPointer<SelfCheckBlock>(this), *profile, scope->read(tokenStoreProvider), scope->read(syncClockProvider),
                          generation),
                  [](std::exception_ptr failure) { DebugLog::write(QStringLiteral("服务自检失败：") + describeError(failure)); });
}

// ---- DiagnosticsSection -------------------------------------------------------------------------

DiagnosticsSection::DiagnosticsSection(QWidget *parent) : WatchedSection(QStringLiteral("diagnosticsSection"), parent) {}

// Gives null for an unknown profile and also for a block that has since been destroyed, since the
// map holds guarded pointers.
SelfCheckBlock *DiagnosticsSection::selfCheckOf(const QString &profileId) const
{
    return _checks.value(profileId).data();
}

// Returns the blocks in display order: for each profile the header, capabilities, site config,
// sync status, session, an optional expiry note, mailboxes and the self-check. Watched values are
// the ones meant to bring on a rebuild; the config repository and the clock are only read.
QList<QWidget *> DiagnosticsSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const QList<Profile> profiles = watcher.watch(profilesProvider).valueOr({});
    if (profiles.isEmpty()) {
        // With no profiles left there is nothing to carry over, so the old blocks are forgotten
        // before the empty state is returned.
        _checks.clear();
        return {new SettingsEmptyState(zh ? QStringLiteral("还没有实例") : QStringLiteral("No instances yet"), QStringLiteral("dns"))};
    }
    const auto diagnostics = watcher.watch(schedulerDiagnosticsProvider);
    const auto config = watcher.scope().read(configRepositoryProvider);
    const Clock &clock = *watcher.scope().read(syncClockProvider);
    QList<QWidget *> blocks;
    QHash<QString, QPointer<SelfCheckBlock>> checks;
    for (const Profile &profile : profiles) {
        const bool signedIn = profile.isLoggedIn();
        // Defaults that stand if a provider throws below, so one failing instance still gets its
        // blocks and the loop goes on to the next. Both values share one try, so a throw from the
        // first leaves the mailbox list empty too.
        InstanceCapabilities caps;
        QList<MailboxAccount> boxes;
        try {
            caps = watcher.watch(capabilitiesProvider(profile.id)).valueOr(InstanceCapabilities());
            boxes = watcher.watch(mailboxesProvider(profile.id)).valueOr({});
        } catch (...) {
        }
        // Header.
        auto *header = new QWidget();
        auto *headLayout = new QVBoxLayout(header);
        headLayout->setContentsMargins(16, 16, 16, 4);
        auto *titleRow = new QHBoxLayout();
        titleRow->addWidget(new IconView(QStringLiteral("dns"), 18, ColorRole::onSurfaceVariant, header));
        auto *name = plainLabel(profile.displayName(), header);
        applyTextStyle(name, TextStyle::titleMedium, QFont::DemiBold);
        titleRow->addWidget(name);
        if (!signedIn) {
            auto *needs = plainLabel(zh ? QStringLiteral("需要重新登录") : QStringLiteral("Needs sign-in"), header);
            KitTheme::bindColor(needs, ColorRole::error);
            titleRow->addWidget(needs);
        }
        titleRow->addStretch(1);
        headLayout->addLayout(titleRow);
        headLayout->addWidget(selectable(profile.baseUrl, header, ColorRole::onSurfaceVariant));
        blocks.append(header);

        QList<QWidget *> capRows;
        for (const auto &[label, state] : caps.toDiagnosticRows())
            capRows.append(keyValue(label, state));
        // Only the clock time is shown: mid(11) skips the 10 characters of the date and the space,
        // turning "yyyy-MM-dd HH:mm:ss" into "HH:mm:ss". An absent probe time is handled
        // separately, because mid(11) of "-" would be empty.
        capRows.append(keyValue(zh ? QStringLiteral("探测时间") : QStringLiteral("Probed at"),
                                caps.probedAt ? localStamp(caps.probedAt).mid(11)
                                              : (zh ? QStringLiteral("未探测") : QStringLiteral("Not probed"))));
        blocks.append(group(zh ? QStringLiteral("能力") : QStringLiteral("Capabilities"), capRows));

        const std::optional<WebsiteConfig> site = config->peek(profile.id);
        // The site config wins over the probed capabilities, but an empty title or r2Domain in it
        // counts as absent and falls back.
        const QString title = site && !site->title.isEmpty() ? site->title : caps.serverTitle;
        const QString r2 = site && site->r2Domain && !site->r2Domain->isEmpty() ? *site->r2Domain : caps.r2Domain.value_or(QString());
        // Unlike the two values above, the list is taken from the site config whenever there is
        // one, even when empty. A config with no domains therefore shows "-" although the
        // capabilities may list some.
        const QStringList domains = site ? site->domainList : caps.domainList;
        blocks.append(group(
            zh ? QStringLiteral("站点配置") : QStringLiteral("Site config"),
            {keyValue(QStringLiteral("title"), title.isEmpty() ? QStringLiteral("-") : title),
             keyValue(zh ? QStringLiteral("发送") : QStringLiteral("Send"), site ? QString::number(site->send) : QStringLiteral("-")),
             keyValue(QStringLiteral("autoRefresh"), site ? QString::number(site->autoRefresh) : QStringLiteral("-")),
             keyValue(QStringLiteral("r2Domain"),
                      r2.isEmpty() ? (zh ? QStringLiteral("缺失（走 /api/oss/）") : QStringLiteral("missing (using /api/oss/)")) : r2),
             keyValue(zh ? QStringLiteral("域名单") : QStringLiteral("Domains"),
                      domains.isEmpty() ? QStringLiteral("-") : domains.join(QStringLiteral("、")))}));

        // Stays empty when the scheduler reports nothing for this profile, which selects the muted
        // explanation below. Should several entries match, the last one is shown.
        QString status;
        for (const auto &d : diagnostics)
            if (d.profileId == profile.id)
                status = d.status;
        auto *statusText = selectable(
            status.isEmpty() ? (zh ? QStringLiteral("后台收信没有在运行 —— 没有登录的实例，或定时收信被暂停了")
                                   : QStringLiteral("Background fetching is not running — no instance is signed in, or "
                                                    "scheduled fetching is paused"))
                             : status,
            nullptr, status.isEmpty() ? ColorRole::onSurfaceVariant : ColorRole::onSurface);
        statusText->setContentsMargins(16, 8, 16, 8);
        blocks.append(group(zh ? QStringLiteral("同步状态") : QStringLiteral("Sync status"),
                            {statusText, keyValue(zh ? QStringLiteral("上次同步") : QStringLiteral("Last sync"), localStamp(profile.lastSyncAt))}));

        // An estimate worked out from the activity and sync times the client has stored, measured
        // against the injected clock.
        const SessionExpiry expiry = SessionExpiry::estimate(signedIn, profile.lastActiveAt, profile.lastSyncAt, clock);
        blocks.append(group(zh ? QStringLiteral("会话") : QStringLiteral("Session"),
                            {keyValue(zh ? QStringLiteral("预计到期") : QStringLiteral("Expires around"), localStamp(expiry.expiresAt))}));
        if (expiry.expiringSoon)
            blocks.append(new SettingsNote(
                zh ? QStringLiteral("服务端只在「用」的时候续期：30 天内有任意一次请求，30 天窗口就会被重置。这台实例若连续 30 天没有任何请求（或同一账号从第 12 台设备登录），登录状态会被丢弃，需要重新输密码。")
                   : QStringLiteral("The server extends a session only while it is used: any request within 30 days resets the "
                                    "30-day window. If this instance sends no request for 30 days (or the same account signs in "
                                    "from a 12th device), the sign-in is dropped and you have to enter the password again."),
                QStringLiteral("schedule"), ThemeColor(ColorRole::error)));

        QList<QWidget *> boxRows;
        if (boxes.isEmpty())
            boxRows.append(new SettingsEmptyState(zh ? QStringLiteral("还没有邮箱缓存") : QStringLiteral("No mailbox cache yet"),
                                                  QStringLiteral("inbox")));
        // The id is shown with a leading #, as in "#7", and an account whose allReceive equals 1
        // gets the all-mailboxes mark after its address.
        for (const MailboxAccount &box : boxes)
            boxRows.append(keyValue(QStringLiteral("#") + QString::number(box.accountId),
                                    box.email + (box.allReceive == 1 ? QStringLiteral("（") +
                                                                           (zh ? QStringLiteral("全部邮箱") : QStringLiteral("All mailboxes")) +
                                                                           QStringLiteral("）")
                                                                     : QString())));
        blocks.append(group(zh ? QStringLiteral("邮箱") : QStringLiteral("Mailboxes"), boxRows));

        // The self-check block keeps its run while the section rebuilds for the same profile
        // and sign-in state.
        QPointer<SelfCheckBlock> check = _checks.value(profile.id);
        // The sign-in state is kept as a dynamic property because the block offers no getter for
        // it. A changed state needs a new block, as the block fixes its own copy at construction
        // and would keep Retry disabled after a sign-in.
        if (!check || check->property("signedIn").toBool() != signedIn) {
            check = new SelfCheckBlock(profile.id, signedIn, zh);
            check->setProperty("signedIn", signedIn);
        }
        checks.insert(profile.id, check);
        blocks.append(new SettingsGroup(
            SettingsGroupHeader{zh ? QStringLiteral("服务自检") : QStringLiteral("Service self-check"), {}, {}, nullptr}, {check}));
    }
    // Replacing the whole map drops the entries of profiles that are no longer listed.
    _checks = checks;
    return blocks;
}
