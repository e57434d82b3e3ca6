#pragma once

#include "account/browser_opener.h"

#include <QList>
#include <QUrl>

// The system browser in tests: it opens every address it is given and keeps them, in order.
class RecordingBrowser final : public tavrin::BrowserOpener {
public:
    QList<QUrl> opened;

    QCoro::Task<tavrin::BrowserOpenResult> open(QUrl url) override
    {
        opened << url;
        co_return tavrin::BrowserOpenResult{true, {}};
    }
};
