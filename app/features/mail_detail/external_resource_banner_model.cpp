/*
 * Turns the external resources of a mail into the finished content of a banner: title, tone, main
 * action, a note on tracking pixels and one section of rows per domain. The policy is asked for
 * the state of each address, and those answers are cached for the length of one build. Tracking
 * pixels are sorted out first, because they decide which resources are listed at all; counts,
 * texts and sections are then derived from that list. Nothing is loaded or changed here, so a
 * changed policy or a new load failure needs another build.
 */
#include "features/mail_detail/external_resource_banner_model.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {
QString pick(bool chinese, const QString &en, const QString &zh)
{
    return chinese ? zh : en;
}

// There is no default case, so a compiler that checks enum switches can point out a kind without
// an icon. Such a value gets the plain image icon.
QString iconOf(ExternalResourceKind kind)
{
    switch (kind) {
    case ExternalResourceKind::Image: return QStringLiteral("image");
    case ExternalResourceKind::CssImage: return QStringLiteral("wallpaper");
    case ExternalResourceKind::Stylesheet: return QStringLiteral("brush");
    case ExternalResourceKind::Script: return QStringLiteral("code");
    case ExternalResourceKind::Media: return QStringLiteral("videocam");
    case ExternalResourceKind::Frame: return QStringLiteral("web");
    case ExternalResourceKind::Font: return QStringLiteral("font_download");
    }
    return QStringLiteral("image");
}

// An empty result means the kind itself gives no reason to show, and the row's reason then stays
// empty unless its load failed.
QString whyCannotEnable(ExternalResourceKind kind, bool chinese)
{
    switch (kind) {
    case ExternalResourceKind::Stylesheet:
        return pick(chinese, QStringLiteral("External stylesheets are not applied"), QStringLiteral("外部样式表不会生效"));
    case ExternalResourceKind::Script:
        return pick(chinese, QStringLiteral("Scripts are never executed"), QStringLiteral("脚本不会执行"));
    case ExternalResourceKind::Frame:
        return pick(chinese, QStringLiteral("Embedded frames are not shown"), QStringLiteral("内嵌框架不会显示"));
    default:
        return {};
    }
}
} // namespace

QString externalResourceKindLabel(ExternalResourceKind kind, bool chinese)
{
    switch (kind) {
    case ExternalResourceKind::Image: return pick(chinese, QStringLiteral("Image"), QStringLiteral("图片"));
    case ExternalResourceKind::CssImage: return pick(chinese, QStringLiteral("Background"), QStringLiteral("背景图"));
    case ExternalResourceKind::Stylesheet: return pick(chinese, QStringLiteral("Stylesheet"), QStringLiteral("样式表"));
    case ExternalResourceKind::Script: return pick(chinese, QStringLiteral("Script"), QStringLiteral("脚本"));
    case ExternalResourceKind::Media: return pick(chinese, QStringLiteral("Media"), QStringLiteral("媒体"));
    case ExternalResourceKind::Frame: return pick(chinese, QStringLiteral("Frame"), QStringLiteral("框架"));
    case ExternalResourceKind::Font: return pick(chinese, QStringLiteral("Font"), QStringLiteral("字体"));
    }
    return {};
}

// The caller's two language flags act separately: chinese picks the wording, chineseLocale only
// the separator between host names. An unset failureOf means that no load is known to have failed.
ExternalResourceBannerModel buildExternalResourceBanner(const QList<ExternalResource> &resources,
                                                        const ExternalResourcePolicy &policy, bool quietTrackingPixels,
                                                        bool offerAllowDomain, bool chinese, bool chineseLocale,
                                                        const ExternalLoadFailure &failureOf)
{
    using Model = ExternalResourceBannerModel;
    Model model;
    // Each address resolved once (a newsletter lists hundreds of images, each asked about several
    // times below).
    struct UrlState {
        // The flags are never both true, but both can be false: an address that the policy neither
        // blocks nor regards as external is not counted as loaded.
        bool blocked = false;
        bool loaded = false;
    };
    QHash<QString, UrlState> states;
    // Returns a copy, so no caller holds on to an entry that a later insert could move. The cache
    // relies on the policy giving steady answers during the build.
    const auto stateOf = [&](const QString &url) -> UrlState {
        auto found = states.constFind(url);
        if (found != states.constEnd())
            return *found;
        UrlState state;
        state.blocked = policy.isBlocked(url);
        state.loaded = !state.blocked && policy.isExternal(url);
        states.insert(url, state);
        return state;
    };
    const auto isLoaded = [&](const QString &url) { return stateOf(url).loaded; };
    const auto isBlocked = [&](const QString &url) { return stateOf(url).blocked; };
    QList<ExternalResource> pixels;
    QList<ExternalResource> loadedPixels;
    // Entries are counted, not distinct addresses: the same pixel listed twice counts as two.
    for (const ExternalResource &resource : resources) {
        if (!resource.trackingPixel)
            continue;
        pixels.append(resource);
        if (isLoaded(resource.url))
            loadedPixels.append(resource);
    }
    QList<ExternalResource> listed;
    QList<ExternalResource> shownPixels = pixels;
    // In quiet mode a pixel that has not loaded disappears from the list, the counts and the note,
    // while a loaded one stays because the sender may already have been told. Five images and two
    // blocked pixels give a list of five and no note.
    if (quietTrackingPixels) {
        for (const ExternalResource &resource : resources) {
            if (!resource.trackingPixel || isLoaded(resource.url))
                listed.append(resource);
        }
        shownPixels = loadedPixels;
    } else {
        listed = resources;
    }
    // A mail whose only external resources are quiet, unloaded pixels ends here, before the model
    // is marked visible.
    if (listed.isEmpty())
        return model;
    model.visible = true;

    // Only loaded addresses are asked about, so a blocked one cannot count as failed. The question
    // is repeated for the rows below, and the answers must agree or the title and the rows would
    // contradict each other.
    const auto failureText = [&](const ExternalResource &resource) {
        return failureOf && isLoaded(resource.url) ? failureOf(resource.url) : QString();
    };
    int loaded = 0;
    int failed = 0;
    for (const ExternalResource &resource : listed) {
        if (!isLoaded(resource.url))
            continue;
        if (failureText(resource).isEmpty())
            ++loaded;
        else
            ++failed;
    }
    // Taken as the remainder, so the three counts add up to the list: ten listed with six loaded
    // and one failed leaves three.
    const int blocked = int(listed.size()) - loaded - failed;
    model.failed = failed;
    model.allShown = blocked == 0 && failed == 0;
    // A loaded tracking pixel outranks the rest, so the tone is Error even when everything is
    // shown.
    model.tone = !loadedPixels.isEmpty() ? Model::Tone::Error : model.allShown ? Model::Tone::Neutral
                                                                               : Model::Tone::Warning;
    const QList<ExternalResourceDomainGroup> groups = groupExternalResourcesByDomain(listed);

    bool someLoadableBlocked = false;
    bool someLoadableLoaded = false;
    // Kinds that cannot be loaded have no say in the main action; a mail with nothing but those
    // gets no action from this step. One blocked loadable resource is enough for "Show images", so
    // "Block all" appears only once none is left. A failed load counts as unblocked here and can
    // still be blocked again.
    for (const ExternalResource &resource : listed) {
        if (!isLoadableKind(resource.kind))
            continue;
        if (isBlocked(resource.url))
            someLoadableBlocked = true;
        else
            someLoadableLoaded = true;
    }
    if (someLoadableBlocked) {
        model.mainAction = Model::MainAction::ShowImages;
        model.mainActionLabel = pick(chinese, QStringLiteral("Show images"), QStringLiteral("显示图片"));
    } else if (someLoadableLoaded) {
        model.mainAction = Model::MainAction::BlockAll;
        model.mainActionLabel = pick(chinese, QStringLiteral("Block all"), QStringLiteral("全部屏蔽"));
    }

    model.title = model.allShown
                      ? pick(chinese, QStringLiteral("Shown %1 external resources").arg(loaded),
                             QStringLiteral("已显示 %1 个外部资源").arg(loaded))
                      : pick(chinese, QStringLiteral("Blocked %1 external resources").arg(blocked),
                             QStringLiteral("已拦截 %1 个外部资源").arg(blocked));
    // Replaces the title set above. With one failed, six loaded and three blocked it reads "Could
    // not load 1 external resources · shown 6 · blocked 3"; the blocked part is dropped at zero,
    // the shown part is not.
    if (failed > 0) {
        // Never "shown" for what did not arrive: the failures lead, then what did load.
        model.title = pick(chinese, QStringLiteral("Could not load %1 external resources").arg(failed),
                           QStringLiteral("%1 个外部资源加载失败").arg(failed))
                      + pick(chinese, QStringLiteral(" · shown %1").arg(loaded), QStringLiteral(" · 已显示 %1 个").arg(loaded));
        if (blocked > 0)
            model.title += pick(chinese, QStringLiteral(" · blocked %1").arg(blocked), QStringLiteral(" · 已拦截 %1 个").arg(blocked));
    }
    const QString domains = pick(chinese, QStringLiteral("%1 domains").arg(groups.size()),
                                 QStringLiteral("%1 个域名").arg(groups.size()));
    if (!loadedPixels.isEmpty()) {
        model.subtitle = pick(chinese, QStringLiteral("incl. %1 loaded tracking pixels").arg(loadedPixels.size()),
                              QStringLiteral("含 %1 个已加载的追踪像素").arg(loadedPixels.size()));
    } else if (!shownPixels.isEmpty()) {
        // Reached only outside quiet mode, since there the shown pixels are the loaded ones, and
        // those were handled by the branch before.
        model.subtitle = domains + QStringLiteral(" · ")
                         + pick(chinese, QStringLiteral("incl. %1 tracking pixels").arg(shownPixels.size()),
                                QStringLiteral("含 %1 个追踪像素").arg(shownPixels.size()));
    } else {
        model.subtitle = domains;
    }

    // Failures alone also keep this warning, as allShown needs both counts at zero.
    if (!model.allShown) {
        model.warning = pick(chinese,
                             QStringLiteral("Remote images and styles can tell the sender when and where you opened "
                                            "this email."),
                             QStringLiteral("外部图片和样式可能让发件人知道你何时、从哪里打开了这封邮件。"));
    }

    if (!shownPixels.isEmpty()) {
        Model::PixelNote note;
        note.pixels = int(shownPixels.size());
        QStringList hosts;
        // Hosts are listed once each, while the pixel count keeps repeats, so the two numbers can
        // differ.
        for (const ExternalResource &pixel : shownPixels) {
            note.loaded += isLoaded(pixel.url) ? 1 : 0;
            if (!hosts.contains(pixel.host))
                hosts.append(pixel.host);
        }
        // Sorting before the cut keeps the three named hosts independent of the order in the mail.
        // Five hosts a to e give "a, b, c +2".
        std::sort(hosts.begin(), hosts.end());
        QString from = hosts.mid(0, 3).join(chineseLocale ? QStringLiteral("、") : QStringLiteral(", "));
        if (hosts.size() > 3)
            from += QStringLiteral(" +%1").arg(hosts.size() - 3);
        note.title = pick(chinese, QStringLiteral("Tracking pixels detected (%1)").arg(note.pixels),
                          QStringLiteral("检测到 %1 个追踪像素").arg(note.pixels));
        note.explanation = pick(chinese,
                                QStringLiteral("This email uses 1×1 remote images that are usually invisible. They "
                                               "record when, where, and on what device you opened it."),
                                QStringLiteral("这封邮件用 1×1 的外链图片记录你何时、从哪里、用什么设备打开了它。这类图片通常不可见。"));
        note.from = pick(chinese, QStringLiteral("From: "), QStringLiteral("来源：")) + from;
        if (note.loaded > 0) {
            note.loadedLine = pick(chinese,
                                   QStringLiteral("%1 of them are currently loaded; the sender may already know this "
                                                  "email was opened.")
                                       .arg(note.loaded),
                                   QStringLiteral("其中 %1 个当前已加载，发件人可能已经收到打开记录。").arg(note.loaded));
        }
        note.footer = pick(chinese,
                           QStringLiteral("These images are blocked by default. Any load — manual or automatic — lets "
                                          "the sender confirm you opened this email."),
                           QStringLiteral("这些图片默认已被拦截。任何加载（手动启用或自动加载）都会让发件人确认你打开了这封邮件。"));
        model.pixelNote = note;
    }

    for (const ExternalResourceDomainGroup &group : groups) {
        Model::Section section;
        section.domain = group.domain;
        section.countText = pick(chinese, QStringLiteral("%1 resources").arg(group.resources.size()),
                                 QStringLiteral("%1 个资源").arg(group.resources.size()));
        // Asked for the group's domain as a whole, whereas the rows below ask for each address, so
        // a row's state does not follow from this flag.
        section.allowListed = policy.isHostAllowed(group.domain);
        section.offerAlwaysShow = !section.allowListed && offerAllowDomain;
        section.alwaysShowTooltip =
            pick(chinese,
                 QStringLiteral("Always show images from %1 (adds it to the allow list so it is never blocked again)")
                     .arg(group.domain),
                 QStringLiteral("总是显示来自 %1 的图片（把它加进白名单，以后不再拦截）").arg(group.domain));
        for (const ExternalResource &resource : group.resources) {
            Model::Row row;
            row.resource = resource;
            row.kindLabel = externalResourceKindLabel(resource.kind, chinese);
            row.iconName = iconOf(resource.kind);
            row.loadable = isLoadableKind(resource.kind);
            row.blocked = isBlocked(resource.url);
            const QString failure = row.blocked ? QString() : failureText(resource);
            row.failed = !failure.isEmpty();
            // A load address that differs from the original is taken as the sign of a proxy.
            // Blocked and failed rows are left out, as nothing was shown through one.
            row.viaProxy = row.loadable && !row.blocked && !row.failed && policy.loadUrl(resource.url) != resource.url;
            // A concrete load failure takes precedence over the general explanation for the kind.
            row.reason = row.failed ? failure : whyCannotEnable(resource.kind, chinese);
            // Being unavailable comes before the blocked state, so a script never offers a switch
            // merely because it is blocked. A failed row is not blocked and therefore offers
            // "Block".
            row.actionLabel = !row.loadable ? pick(chinese, QStringLiteral("Not available"), QStringLiteral("无法启用"))
                              : row.blocked ? pick(chinese, QStringLiteral("Show"), QStringLiteral("显示"))
                                            : pick(chinese, QStringLiteral("Block"), QStringLiteral("屏蔽"));
            section.rows.append(row);
        }
        model.sections.append(section);
    }
    return model;
}
