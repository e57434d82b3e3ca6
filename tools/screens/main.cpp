// Writes PNG pictures of the client's screens in the light and the dark theme:
//   lettra_screens <output folder>
#include "core/promo/ui/github_star_card.h"
#include "core/theme/app_theme.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_section_header.h"
#include "extension/ui/settings_tile.h"
#include "extension/ui/kit/buttons.h"
#include "features/startup/ui/bootstrap_error_view.h"
#include "features/startup/ui/splash_view.h"
#include "account_screens.h"
#include "roam_screens.h"
#include "list_screens.h"
#include "push_screens.h"
#include "settings_screens.h"
#include "shell_screens.h"
#include "compose_ai_screens.h"
#include "compose_screens.h"
#include "editor_screens.h"
#include "office_screens.h"
#include "attachment_screens.h"
#include "search_screens.h"
#include "addon_screens.h"
#include "mail_detail_screens.h"
#include "suggest_screens.h"
#include "theme_pack_screens.h"
#include "viewer_screens.h"
#include "mail_more_screens.h"
#include "compose_more_screens.h"
#include "settings_more_screens.h"
#include "router.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/kit_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {
// Wraps a widget that has no margins of its own in a plain box; the box owns the child through its
// layout.
QWidget *inset(QWidget *child, QMargins margins)
{
    auto *box = new QWidget();
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(child);
    return box;
}

// A settings page filled with fixed texts, showing the building blocks together: section headers,
// groups, tiles with and without a control, an empty state, a hint and a note. It reads no stored
// settings; the checkbox and button are created here and handed to the tile and the group header
// that show them.
QWidget *settingsSample()
{
    auto *newMail = new QCheckBox();
    newMail->setChecked(true);
    newMail->setAccessibleName(QStringLiteral("新邮件通知"));
    auto *addButton = makeButton(ButtonVariant::text, QStringLiteral("添加"), QStringLiteral("add"));
    return new SettingsPage({
        new SettingsSectionHeader(QStringLiteral("通知"), QStringLiteral("notifications")),
        new SettingsGroup(SettingsGroupHeader{QStringLiteral("新邮件"), QStringLiteral("mail"),
                                              QStringLiteral("收到新邮件时在桌面右下角提醒，并在任务栏图标上显示未读数。"), nullptr},
                          {
                              new SettingsTile(QStringLiteral("新邮件通知"), QStringLiteral("notifications_active"),
                                               QStringLiteral("每个实例单独提醒"), newMail),
                              new SettingsTile(QStringLiteral("轮询间隔"), QStringLiteral("schedule"), QStringLiteral("5 分钟"),
                                               nullptr, [] {}),
                              new SettingsTile(QStringLiteral("免打扰"), QStringLiteral("do_not_disturb_on"),
                                               QStringLiteral("22:00 – 08:00"), nullptr, [] {}),
                          }),
        new SettingsHint(QStringLiteral("轮询只在窗口打开或隐藏到托盘时运行。"), QStringLiteral("info")),
        new SettingsGroup(SettingsGroupHeader{QStringLiteral("推送中继"), QStringLiteral("cloud"), {}, addButton},
                          {new SettingsEmptyState(QStringLiteral("还没有配置推送中继。"), QStringLiteral("cloud_off"))}),
        new SettingsNote(QStringLiteral("Windows 上没有系统推送，新邮件靠轮询到达；中继仍可在这里设置和测试。"),
                         QStringLiteral("lightbulb")),
        new SettingsSectionHeader(QStringLiteral("开源"), QStringLiteral("code")),
        inset(new GithubStarCard([] {}), QMargins(16, 0, 16, 16)),
    });
}

// Pictures a single widget without a router or seeded data. It takes ownership of `view` and
// deletes it on return, whether or not the file could be written, so callers pass a fresh widget
// each time. `prepare` runs after the widget has been shown.
bool save(QWidget *view, QSize size, const QString &path, const std::function<void(QWidget *)> &prepare = {})
{
    std::unique_ptr<QWidget> owner(view);
    view->resize(size);
    view->show();
    QCoreApplication::processEvents();
    if (prepare)
        prepare(view);
    // A second round of events lets the changes made by `prepare` take effect before the grab.
    QCoreApplication::processEvents();
    if (!view->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
} // namespace

// Renders the chosen groups once per theme, then the add-on groups once per theme, then the theme
// packs. A failure is kept in `ok` while the rest goes on, and the exit code is 1 if any picture
// failed.
int main(int argc, char *argv[])
{
    // Qt picks its platform when the application object is created, so this has to come first. The
    // offscreen platform needs no display; a value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The same fonts on every machine that renders the pictures (Noto CJK covers both scripts).
    QFont font = QApplication::font();
    // Set before any widget exists, so they all start from this font. The second family is used
    // for characters the first lacks.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    QApplication::setFont(font);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screens");
    // Creates missing parent folders too, as saving a picture does not create any.
    QDir().mkpath(out);

    const QString error = QStringLiteral(
        "PreferenceWriteError: cannot open C:\\Users\\me\\AppData\\Roaming\\Ardelon\\Tavrin Mail\\shared_preferences.json "
        "(Access is denied.)");
    // LETTRA_SCREENS_ONLY="viewers,settings" renders only those groups (all of them when unset).
    const QStringList only = qEnvironmentVariable("LETTRA_SCREENS_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Names are compared whole and with case, and spaces around a comma are not trimmed: "list,
    // editor" would match "list" but not "editor". "start" and "packs" are asked for by name
    // further down and do not stand in the tables.
    const auto want = [&only](const char *group) { return only.isEmpty() || only.contains(QLatin1String(group)); };
    using Group = std::pair<const char *, std::function<bool(const QString &, const QString &)>>;
    // The names here are what the environment variable selects, and the groups run in the order
    // they are listed. A new group needs just an entry with the same signature.
    const std::vector<Group> groups{
        {"shell", saveShellScreens},
        {"mail-detail", saveMailDetailScreens},
        {"mail-newsletter", saveMailNewsletterScreens},
        {"mail-cut-short", saveMailCutShortScreens},
        {"suggest", saveSuggestScreens},
        {"outbox", saveOutboxScreens},
        {"list", saveListScreens},
        {"editor", saveEditorScreens},
        {"office", saveOfficeScreens},
        {"compose", saveComposeScreens},
        {"forward", saveForwardScreens},
        {"second-instance", saveSecondInstanceScreens},
        {"compose-ai", saveComposeAiScreens},
        {"compose-more", saveComposeMoreScreens},
        {"settings", saveSettingsScreens},
        {"attachment", saveAttachmentScreens},
        {"viewers", saveViewerScreens},
        {"mail-more", saveMailMoreScreens},
        {"search", saveSearchScreens},
        {"push", savePushScreens},
        {"account", saveAccountScreens},
        {"addon", saveAddonScreens},
        {"roam", saveRoamScreens},
    };
    // These run after every other group in both themes: they register the add-on in the
    // process-wide registry, as the client does.
    const std::vector<Group> withAddon{
        {"settings-more", saveSettingsMoreScreens},
    };
    // Combined with &= below, which, unlike &&, still calls the next render function after a
    // failure.
    bool ok = true;
    for (const bool dark : {false, true}) {
        // The theme is installed before any widget of this round is built. The render functions
        // receive just the suffix, so theme and suffix have to be switched together, or a picture
        // lands under the wrong name.
        KitTheme::install(dark ? AppTheme::dark() : AppTheme::light());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        if (want("start")) {
            // The phase is set to 0.3 so the progress ring shows a fixed arc. The cast holds
            // because save() passes back the very widget it was given.
            ok &= save(new SplashView(), QSize(480, 320), out + QStringLiteral("/splash-%1.png").arg(suffix), [](QWidget *v) {
                static_cast<SplashView *>(v)->progress()->setPhase(0.3);
            });
            // Uses the made-up error text from above; the retry callback does nothing.
            ok &= save(new BootstrapErrorView(error, [] {}), QSize(800, 600),
                       out + QStringLiteral("/bootstrap-error-%1.png").arg(suffix));
            ok &= save(settingsSample(), QSize(900, 820), out + QStringLiteral("/settings-%1.png").arg(suffix));
            ok &= save(new NotFoundScreen(QStringLiteral("/nowhere?x=1"), nullptr), QSize(800, 600),
                       out + QStringLiteral("/not-found-%1.png").arg(suffix));
        }
        for (const auto &[name, render] : groups)
            if (want(name))
                ok &= render(out, suffix);
    }
    // A separate pass over both themes. Merged into the loop above, the dark round of the other
    // groups would run with the add-on already registered by the light one.
    for (const bool dark : {false, true}) {
        KitTheme::install(dark ? AppTheme::dark() : AppTheme::light());
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const auto &[name, render] : withAddon)
            if (want(name))
                ok &= render(out, suffix);
    }
    // Runs once and gets no suffix, since it stands outside the theme loops. It comes last, so a
    // theme it may install cannot affect the pictures above.
    if (want("packs"))
        ok &= saveThemePackScreens(out);
    return ok ? 0 : 1;
}
