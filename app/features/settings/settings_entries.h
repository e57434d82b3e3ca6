#pragma once

#include "extension/settings_section.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

// The core's settings categories, in the order of the settings list.
enum class SettingsCategory { instances, mailboxes, polling, notifications, compose, appearance, ai, diagnostics, security, about };

// The four bands of the settings list, in the order they are shown.
enum class SettingsBand { connect, flow, personal, system };

QString settingsCategoryName(SettingsCategory category);
QString settingsCategoryLabel(SettingsCategory category, bool zh);
SettingsBand settingsCategoryBand(SettingsCategory category);
QString settingsBandLabel(SettingsBand band, bool zh);

// One entry of the settings list: a core category or a section an extension contributes.
class SettingsEntry {
public:
    explicit SettingsEntry(SettingsCategory category) : _category(category) {}
    explicit SettingsEntry(SettingsSection section) : _section(std::move(section)) {}

    const std::optional<SettingsCategory> &category() const { return _category; }
    const std::optional<SettingsSection> &section() const { return _section; }
    bool is(SettingsCategory category) const { return _category == category; }

    // The category's name ("instances"), else "ext:" and the section id.
    QString key() const;
    QString label(bool zh) const;
    SettingsBand band() const;
    QString icon() const;
    QString selectedIcon() const;
    QString toString() const;

    bool operator==(const SettingsEntry &other) const { return key() == other.key(); }

private:
    std::optional<SettingsCategory> _category;
    std::optional<SettingsSection> _section;
};
size_t qHash(const SettingsEntry &entry, size_t seed = 0);

// The list: the leading extension sections, the first eight categories, the other extension
// sections (registry order), then Security and About.
QList<SettingsEntry> settingsEntries(const QList<SettingsSection> &sections);
// The entries grouped by band, bands in their fixed order; a band without entries is left out.
QList<QPair<SettingsBand, QList<SettingsEntry>>> bandedSettingsEntries(const QList<SettingsEntry> &entries);
// The title above an entry's body.
QString settingsTitleOf(const SettingsEntry &entry, bool addingInstance, bool zh);

// What the settings screen shows: the selected entry, whether the narrow layout shows the
// body, the add-instance page, the background-push sub-page and the entries whose body has
// been built (it only grows, so visited bodies keep their state).
class SettingsFrameState {
public:
    std::optional<QString> selected;
    bool detailOpen = false;
    bool addingInstance = false;
    bool pushOpen = false;
    QSet<QString> visited;

    void select(const SettingsEntry &entry);
    // Closes the sub-page, else leaves the add-instance page, else returns to the list.
    void back();
    void openAddInstance() { addingInstance = true; }
    void addDone() { addingInstance = false; }
    void openPush() { pushOpen = true; }
    void closeSubPage() { pushOpen = false; }

    // The index of the current entry in `entries` (the selected one while it is listed, else
    // the first; -1 for an empty list); its key joins the visited set.
    int settle(const QList<SettingsEntry> &entries);
};
