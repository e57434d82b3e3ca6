#pragma once

#include "extension/theme_data.h"
#include "features/settings/ui/sections/watched_section.h"

#include <optional>

class QVariantAnimation;

// A miniature window drawn in a theme: rail, two text lines and three small marks.
class MiniShell : public QWidget {
    Q_OBJECT
public:
    explicit MiniShell(ThemeData theme, QWidget *parent = nullptr);
    const ThemeData &theme() const { return _theme; }
    QSize sizeHint() const override { return {80, 56}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeData _theme;
};

// The palette cards, flowing in 1 to 3 columns by the width they get.
class ThemeGallery : public QWidget {
    Q_OBJECT
public:
    explicit ThemeGallery(const QList<QWidget *> &cards, QWidget *parent = nullptr);
    int columns() const { return _columns; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(int width);

    QList<QWidget *> _cards;
    int _columns = 1;
};

// "Appearance": theme mode, language and, when extensions offer theme packs, the palette.
class AppearanceSection : public WatchedSection {
    Q_OBJECT
public:
    explicit AppearanceSection(QWidget *parent = nullptr);

    static constexpr int paletteFadeMs = 120;

    // What a tap on a gallery card does: none picks the default palette.
    void pickPalette(std::optional<QString> id);
    // How far a palette's card shows as chosen, 0 to 1 (between while a new choice fades in
    // and the one before fades out).
    qreal paletteEmphasis(const std::optional<QString> &id) const;
    // The fade between two choices (null before the first change).
    QVariantAnimation *paletteFade() const { return _fade; }

protected:
    QList<QWidget *> buildBlocks(ProviderWatcher &watcher, bool zh) override;

private:
    // The palette shown as chosen at the last build (none before the first) and the one before.
    std::optional<std::optional<QString>> _shownPack;
    std::optional<QString> _fadeFrom;
    QVariantAnimation *_fade = nullptr;
};
