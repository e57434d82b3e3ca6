#pragma once

#include "extension/theme_data.h"
#include "extension/view_builder.h"

#include <QString>

#include <optional>

// A theme pack an extension offers; the user picks one by id (preference "tm_theme_pack").
class ThemePack {
public:
    virtual ~ThemePack() = default;

    virtual QString id() const = 0;
    // Display name and group for an interface language ("zh" or "en").
    virtual QString name(const QString &language) const = 0;
    virtual QString family(const QString &language) const = 0;
    // The theme for a brightness; none means the app theme for it.
    virtual std::optional<ThemeData> build(Brightness brightness) const = 0;
    // A view drawn behind the whole application, or an empty builder for none.
    virtual ViewBuilder buildBackdrop() const { return {}; }

    QString toString() const;
};
