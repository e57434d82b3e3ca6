/*
 * Runs the build cycle shared by the settings bodies. The first show inside a provider scope
 * creates the watcher, whose callback rebuilds the blocks, as a language change does. A sub-page
 * can stand in for the settings page, which is only hidden meanwhile.
 */
#include "features/settings/ui/sections/watched_section.h"

#include "core/ui/page_column.h"
#include "extension/ui/settings_page.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"

#include <QEvent>
#include <QLayout>
#include <QVBoxLayout>

WatchedSection::WatchedSection(const QString &objectName, QWidget *parent) : QWidget(parent)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new SettingsPage({}, QMargins(0, 8, 0, 40), 760, this);
    layout->addWidget(_page);
}

bool WatchedSection::isChinese() const
{
    return localizationsOf(this).isChinese();
}

void WatchedSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The scope is looked up from this widget, so it is tried at show time; once a watcher exists,
    // later shows skip this.
    if (!_watcher && ProviderScope::of(this)) {
        _watcher = new ProviderWatcher(this, [this] { rebuild(); });
        rebuild();
    }
}

void WatchedSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Blocks are built in one language: a new one builds them again.
    if (event->type() == QEvent::LanguageChange)
        rebuild();
}

void WatchedSection::rebuild()
{
    if (!_watcher)
        return;
    QList<QWidget *> blocks;
    try {
        // The old blocks are untouched until this returns, so a throw leaves the last good page
        // standing.
        blocks = buildBlocks(*_watcher, isChinese());
    } catch (...) {
        DebugLog::write(objectName() + QStringLiteral(" 读不到设置：") + describeCurrentError());
        return;
    }
    QLayout *column = _page->column()->layout();
    for (QWidget *old : _blocks) {
        column->removeWidget(old);
        // Going from [A, F] to [B, F] retires A, while F only leaves the layout and is added
        // again.
        if (!blocks.contains(old))
            retireWidget(old);
    }
    _blocks = blocks;
    for (QWidget *block : _blocks) {
        _page->addChild(block);
        block->show();
    }
}

void WatchedSection::showPage(QWidget *page)
{
    closePage();
    _openPage = page;
    layout()->addWidget(page);
    _page->hide();
    page->show();
}

void WatchedSection::closePage()
{
    if (_openPage)
        retireWidget(_openPage);
    _openPage = nullptr;
    _page->show();
}
