#pragma once

#include "features/mail_detail/external_resources.h"

#include <QList>

#include <functional>
#include <QString>

// What the remote-content banner shows, worked out from the scan and the policy of one build.
// The banner widget only draws this; every decision lives here.
struct ExternalResourceBannerModel {
    enum class Tone { Neutral, Warning, Error };
    enum class MainAction { None, ShowImages, BlockAll };

    struct Row {
        ExternalResource resource;
        QString kindLabel;
        QString iconName;
        bool loadable = false;
        bool blocked = false;
        bool viaProxy = false;
        bool failed = false; // let through, but it did not load
        QString reason;      // why it cannot be shown (non-loadable kinds) or did not load
        QString actionLabel; // "Show" / "Block" / "Not available"
    };
    struct Section {
        QString domain;
        QString countText;
        bool allowListed = false;
        bool offerAlwaysShow = false;
        QString alwaysShowTooltip;
        QList<Row> rows;
    };
    struct PixelNote {
        int pixels = 0;
        int loaded = 0;
        QString title;
        QString explanation;
        QString from;
        QString loadedLine;  // empty when none is loaded
        QString footer;
    };

    bool visible = false;
    Tone tone = Tone::Neutral;
    bool allShown = false;
    int failed = 0;  // resources let through that did not load
    QString title;
    QString subtitle;
    MainAction mainAction = MainAction::None;
    QString mainActionLabel;
    QString warning;  // the explanation sentence; empty when everything is shown
    std::optional<PixelNote> pixelNote;
    QList<Section> sections;
};

// Why a resource the policy lets through did not load ("" while it loaded or still loads).
using ExternalLoadFailure = std::function<QString(const QString &url)>;

// `chinese` picks the texts; `chineseLocale` the separator of the tracking-pixel hosts (the
// one text chosen by the system locale rather than the language setting). `failureOf` tells of
// loads that failed: those count neither as shown nor as blocked, the title says how many
// failed and their rows give the reason.
ExternalResourceBannerModel buildExternalResourceBanner(const QList<ExternalResource> &resources,
                                                        const ExternalResourcePolicy &policy, bool quietTrackingPixels,
                                                        bool offerAllowDomain, bool chinese, bool chineseLocale,
                                                        const ExternalLoadFailure &failureOf = {});

QString externalResourceKindLabel(ExternalResourceKind kind, bool chinese);
