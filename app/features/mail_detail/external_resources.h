#pragma once

#include "core/model/external_allowlist.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Remote content of a received mail: what it refers to (scan) and what may be loaded (policy).
// Nothing here fetches anything.

enum class ExternalResourceKind { Image, CssImage, Stylesheet, Script, Media, Frame, Font };

// Image, CssImage, Media and Font can be loaded once allowed; the others are only listed.
bool isLoadableKind(ExternalResourceKind kind);

struct ExternalResource {
    QString url;   // absolute http(s) URL without fragment: the identity of the resource
    QString host;  // lower case
    ExternalResourceKind kind = ExternalResourceKind::Image;  // of its first occurrence
    int count = 1;
    std::optional<QString> label;  // alt text of the first occurrence (images)
    bool trackingPixel = false;    // some occurrence is at most 2 by 2 pixels
    bool operator==(const ExternalResource &) const = default;
};

struct ExternalResourceScan {
    QList<ExternalResource> resources;  // in order of first occurrence
    QList<ExternalResource> loadable() const;
    bool isEmpty() const { return resources.isEmpty(); }
};

struct ExternalResourceDomainGroup {
    QString domain;
    QList<ExternalResource> resources;
};

class HtmlDocument;
class HtmlNode;

// Reads `html` once and lists every remote resource it refers to: images, backgrounds in
// attributes, inline styles and style blocks, stylesheets, scripts, media, frames and fonts.
// Resources on the host of `baseUrl` are the instance's own and not listed. HTML that is
// empty or nested too deeply gives the empty scan.
ExternalResourceScan scanExternalResources(const QString &html, const QString &baseUrl);
// The same on a fragment already parsed from `html` with body and html tags removed.
ExternalResourceScan scanExternalResources(const HtmlDocument &fragment, const QString &baseUrl);
// The same on the elements of such a fragment, in document order.
ExternalResourceScan scanExternalResources(const QList<HtmlNode *> &elements, const QString &baseUrl);

QList<ExternalResourceDomainGroup> groupExternalResourcesByDomain(const QList<ExternalResource> &resources);

// The per-URL decisions on remote content. The enabled and blocked sets belong to the caller
// and are read at each question; they must outlive the policy.
class ExternalResourcePolicy {
public:
    using RewriteUrl = std::function<std::optional<QString>(const QString &)>;
    struct Options {
        QStringList allowedHosts;
        bool autoLoad = false;
        bool blockAll = false;
        const QSet<QString> *blocked = nullptr;
        const QSet<QString> *enabled = nullptr;
        RewriteUrl rewriteUrl;
    };

    explicit ExternalResourcePolicy(const QString &baseUrl);
    ExternalResourcePolicy(const QString &baseUrl, Options options);

    const QString &baseUrl() const { return _baseUrl; }
    bool autoLoad() const { return _autoLoad; }
    bool blockAll() const { return _blockAll; }

    // The resolved http(s) URL without fragment, or the argument when it does not resolve.
    QString normalize(const QString &url) const;
    bool isExternal(const QString &url) const;
    bool isBlocked(const QString &url) const;
    bool isLoaded(const QString &url) const { return isExternal(url) && !isBlocked(url); }
    bool isAllowListed(const QString &url) const;
    bool isHostAllowed(const QString &host) const { return _allowList.allows(host); }
    QString hostOf(const QString &url) const;
    // What to fetch for a loaded external URL (the extensions may rewrite it); a URL that is not
    // external is returned unchanged. Callers ask isBlocked first.
    QString loadUrl(const QString &url) const;

private:
    QString _baseUrl;
    QUrl _base;
    QString _baseHost;
    bool _autoLoad;
    bool _blockAll;
    const QSet<QString> *_blocked;
    const QSet<QString> *_enabled;
    RewriteUrl _rewriteUrl;
    DomainAllowList _allowList;
};

// URL resolution shared by the scan, the policy and the body view's sets: trimmed, resolved
// against `base` when it has no scheme (and base has one), http or https with a host, without
// its fragment. None otherwise.
std::optional<QUrl> resolveWebUrl(const QString &text, const QUrl &base);
// An absolute http or https address that is already written the way QUrl writes it (lower-case
// scheme and host name, no port, user, percent sign or character QUrl would encode), returned
// as it is; none when it needs QUrl. Mail carries thousands of such links, and parsing each
// costs more than the rest of its rendering.
std::optional<QString> plainWebUrl(const QString &trimmed);
// The base address parsed, kept only when it has a scheme.
QUrl parseBaseUrl(const QString &baseUrl);
