#pragma once

#include "core/defaults/app_defaults.h"
#include "core/promo/ui/github_star_card.h"
#include "features/settings/ui/sections/watched_section.h"
#include "features/update/update_controller.h"

#include <functional>

class AppExtensionRegistry;
class QPushButton;

// The update status row of the About section: icon, title and subtitle by the check's status,
// "Check" / "Retry" at its end, and under an available release "Later" and, when the release
// has a download address, "Download".
class UpdateStatusTile : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> check;
        std::function<void()> later;
        std::function<void(const QString &address)> download;
    };
    UpdateStatusTile(const UpdateCheckState &state, bool zh, Actions actions, QWidget *parent = nullptr);

    QString titleText() const { return _title; }
    QPushButton *checkButton() const { return _check; }
    QPushButton *laterButton() const { return _later; }
    QPushButton *downloadButton() const { return _download; }

private:
    QString _title;
    QPushButton *_check = nullptr;
    QPushButton *_later = nullptr;
    QPushButton *_download = nullptr;
};

// "About": the application's name and version, the extensions' About views (the add-on's
// card), the version facts, the update check (when the build has a manifest address), the
// invitation to the source repository and the promotion slot.
class AboutSection : public WatchedSection {
    Q_OBJECT
public:
    explicit AboutSection(UrlOpener opener = openUrlWithSystem, PromoConfig promo = PromoConfig::current(),
                          const AppExtensionRegistry *registry = nullptr, QWidget *parent = nullptr);

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    QWidget *promoCard(bool zh);
    void openAddress(const QString &address, const QString &logPrefix, const QString &notice);

    UrlOpener _opener;
    PromoConfig _promo;
    const AppExtensionRegistry *_registry;
    QString _dismissedThisVisit;
};
