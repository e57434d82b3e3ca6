#include "features/shell/ui/sidebar_compose_group.h"

#include "features/compose/ui/compose_launch.h"

#include "core/ui/page_column.h"
#include "core/db/tables/drafts_table.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/shell/routes.h"
#include "features/shell/ui/nav_sidebar.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/settings_providers.h"
#include "providers/sync_providers.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

SidebarComposeGroup::SidebarComposeGroup(ScreenNavigation navigation, QWidget *parent)
    : SidebarLocationView(std::move(navigation), parent)
{
    setObjectName(QStringLiteral("sidebarComposeGroup"));
}

void SidebarComposeGroup::refresh()
{
    if (!ProviderScope::of(this))
        return;
    QList<DbDraft> drafts;
    bool expanded = false;
    qint64 front = 0;
    try {
        drafts = _watcher->watch(openDraftsProvider).valueOr({});
        expanded = _watcher->watch(sidebarComposeExpandedProvider);
        front = _watcher->watch(activeComposeDraftIdProvider);
    } catch (...) {
    }
    qint64 selectedDraft = composeDraftIdOf(_location);
    if (selectedDraft < 1)
        selectedDraft = isComposeRoute(_location) ? front : 0;
    // The compose page on screen before its first autosave has no draft row yet: it is listed
    // all the same, as the page being edited.
    const bool unsavedPage = isComposeRoute(_location) &&
                             std::none_of(drafts.cbegin(), drafts.cend(), [selectedDraft](const DbDraft &draft) {
                                 return selectedDraft > 0 && draft.id == selectedDraft;
                             });

    QVBoxLayout *layout = newBody();
    const bool zh = localizationsOf(this).isChinese();
    QPointer<SidebarComposeGroup> self(this);
    const auto toggle = [self] {
        if (ProviderScope *scope = ProviderScope::of(self))
            startDetached(scope->read(sidebarComposeExpandedProvider.notifier)->toggle());
    };
    auto *button = new IconButton(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                  expanded ? (zh ? QStringLiteral("收起") : QStringLiteral("Collapse"))
                                           : (zh ? QStringLiteral("展开") : QStringLiteral("Expand")),
                                  ColorRole::onSurfaceVariant, 18);
    button->setFixedSize(24, 24);
    connect(button, &IconButton::clicked, this, toggle);
    NavSidebarItem::Options header;
    header.icon = QStringLiteral("edit_note");
    header.label = zh ? QStringLiteral("邮件撰写") : QStringLiteral("Composing");
    header.selected = isComposeRoute(_location);
    header.count = int(drafts.size()) + (unsavedPage ? 1 : 0);
    header.onTap = toggle;
    header.trailing = button;
    auto *row = new NavSidebarItem(header, body());
    row->setObjectName(QStringLiteral("sidebarComposeHeader"));
    layout->addWidget(row);
    if (!expanded)
        return;
    if (unsavedPage) {
        NavSidebarItem::Options page;
        page.icon = QStringLiteral("description");
        page.label = zh ? QStringLiteral("新邮件") : QStringLiteral("New message");
        page.selected = true;
        page.height = 32;
        auto *pageRow = new NavSidebarItem(page, body());
        pageRow->setObjectName(QStringLiteral("sidebarComposeUnsaved"));
        pageRow->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(pageRow);
    }
    if (drafts.isEmpty() && !unsavedPage) {
        auto *hint = plainLabel(zh ? QStringLiteral("没有正在编辑的邮件") : QStringLiteral("No pages being edited"), body());
        hint->setObjectName(QStringLiteral("sidebarComposeHint"));
        hint->setContentsMargins(48, 4, 8, 8);
        applyTextStyle(hint, TextStyle::bodySmall);
        KitTheme::bindColor(hint, ColorRole::outline);
        layout->addWidget(hint);
        return;
    }
    for (const DbDraft &draft : drafts) {
        NavSidebarItem::Options page;
        page.icon = QStringLiteral("description");
        const QString subject = draft.subject.trimmed();
        page.label = subject.isEmpty() ? (zh ? QStringLiteral("（无主题）") : QStringLiteral("(no subject)")) : subject;
        page.selected = draft.id == selectedDraft;
        page.height = 32;
        const ScreenNavigation nav = _nav;
        page.onTap = [nav, id = draft.id, profileId = draft.profileId] { openComposeDraft(nav, id, profileId); };
        auto *pageRow = new NavSidebarItem(page, body());
        pageRow->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(pageRow);
    }
}
