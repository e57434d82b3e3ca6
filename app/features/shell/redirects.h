#pragma once

#include "core/model/profile.h"
#include "platform/state/async_value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The redirect rules that run before every navigation: start-up failure, sign-in and the
// first instance, and the folding of a mail or outbox detail into its list location when the
// window is wide enough for list and detail side by side (and back when it is not).

struct RedirectContext {
    // The profile list as it stands (loading until its first value; an error before the first
    // value counts as an empty list).
    AsyncValue<QList<Profile>> profiles;
    bool compact = false;          // window narrower than 600
    bool startupSucceeded = true;
    QStringList extensionPaths;    // top-level paths of the extensions' routes
};

// The redirect target for the matched location (path only) and its ":profileId" parameter,
// or none to stay.
std::optional<QString> resolveRedirect(const RedirectContext &context, const QString &matchedPath,
                                       const std::optional<QString> &profileIdParam);

// The folded location (list with "sel" in the pane layout, detail page otherwise), or none.
std::optional<QString> foldSelectionAcrossBreakpoints(bool panes, const QString &location);

// The path is not empty and equals one of `extensionPaths` (empty ones skipped) or lies below
// it ("/account/login" below "/account").
bool extensionOwnsTopLevelPath(const QString &path, const QStringList &extensionPaths);
