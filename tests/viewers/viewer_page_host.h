#pragma once

#include "features/attachment/viewers/ui/viewer_page.h"
#include "l10n/ui/localizations_of.h"

#include <QtTest>

// Shows `page` filling `host` (English unless `chinese`) and waits until it has started and
// finished any read it runs on a worker.
inline ViewerPage *showViewerPage(QWidget *host, ViewerPage *page, bool chinese)
{
    setActiveLanguage(host, chinese ? QStringLiteral("zh") : QStringLiteral("en"));
    page->setParent(host);
    page->setGeometry(host->rect());
    host->show();
    page->show();
    [&] { QTRY_VERIFY(page->settled()); }();
    return page;
}
