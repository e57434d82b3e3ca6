/*
 * Builds one ordered settings list from the core categories and the extension sections, and tracks
 * which entry is current. A category takes its texts, band and icons from a static table, while a
 * section answers from its own fields. Both kinds share a string key, used for equality, hashing,
 * the selection and the visited set. The flat list from settingsEntries() feeds
 * bandedSettingsEntries() for grouping and SettingsFrameState::settle() for the current index.
 */
#include "features/settings/settings_entries.h"

#include <QHash>

namespace {
struct CategoryFacts {
    const char *name;
    const char *english;
    const char *chinese;
    SettingsBand band;
    const char *icon;
    const char *selectedIcon;
};

// The enum value is the row index: polling has value 2 and reads the third row. The rows must
// therefore keep the enum's order, and a new category needs its row at the same position, because
// the index isn't range-checked.
const CategoryFacts &factsOf(SettingsCategory category)
{
    static const CategoryFacts facts[] = {
        {"instances", "Instances", "实例", SettingsBand::connect, "dns", "dns"},
        {"mailboxes", "Mailboxes", "邮箱", SettingsBand::connect, "alternate_email", "alternate_email"},
        {"polling", "Fetching", "收信", SettingsBand::flow, "access_time", "watch_later"},
        {"notifications", "Notifications", "通知", SettingsBand::flow, "notifications_none", "notifications_active"},
        {"compose", "Compose", "写邮件", SettingsBand::flow, "edit_note", "edit_note"},
        {"appearance", "Appearance", "外观", SettingsBand::personal, "palette", "palette"},
        {"ai", "AI", "AI", SettingsBand::personal, "auto_awesome", "auto_awesome"},
        {"diagnostics", "Diagnostics", "诊断", SettingsBand::system, "monitor_heart", "monitor_heart"},
        {"security", "Security", "安全", SettingsBand::system, "shield", "shield"},
        {"about", "About", "关于", SettingsBand::system, "info_outline", "info"},
    };
    return facts[int(category)];
}
} // namespace

QString settingsCategoryName(SettingsCategory category)
{
    return QString::fromLatin1(factsOf(category).name);
}

QString settingsCategoryLabel(SettingsCategory category, bool zh)
{
    const CategoryFacts &f = factsOf(category);
    // The Chinese labels are multi-byte text, so they need the UTF-8 conversion; Latin-1 would
    // turn each byte into a character of its own.
    return QString::fromUtf8(zh ? f.chinese : f.english);
}

SettingsBand settingsCategoryBand(SettingsCategory category)
{
    return factsOf(category).band;
}

QString settingsBandLabel(SettingsBand band, bool zh)
{
    switch (band) {
    case SettingsBand::connect:
        return zh ? QStringLiteral("连接") : QStringLiteral("Connection");
    case SettingsBand::flow:
        return zh ? QStringLiteral("收发") : QStringLiteral("Mail flow");
    case SettingsBand::personal:
        return zh ? QStringLiteral("个性") : QStringLiteral("Personalization");
    case SettingsBand::system:
        break;
    }
    return zh ? QStringLiteral("系统") : QStringLiteral("System");
}

QString SettingsEntry::key() const
{
    // The constructors set exactly one of the two optionals, so without a category there is a
    // section to read. The prefix keeps the kinds apart: a section with the id "about" becomes
    // "ext:about" and doesn't equal the About category.
    return _category ? settingsCategoryName(*_category) : QStringLiteral("ext:") + _section->id;
}

QString SettingsEntry::label(bool zh) const
{
    // A section has one title, so zh has no effect on it.
    return _category ? settingsCategoryLabel(*_category, zh) : _section->title;
}

SettingsBand SettingsEntry::band() const
{
    if (_category)
        return settingsCategoryBand(*_category);
    // These bands match the places settingsEntries() gives the sections, so grouping by band keeps
    // the flat order.
    return _section->leading ? SettingsBand::connect : SettingsBand::system;
}

QString SettingsEntry::icon() const
{
    return _category ? QString::fromLatin1(factsOf(*_category).icon) : _section->icon;
}

QString SettingsEntry::selectedIcon() const
{
    if (_category)
        return QString::fromLatin1(factsOf(*_category).selectedIcon);
    return _section->selectedIcon.isEmpty() ? _section->icon : _section->selectedIcon;
}

QString SettingsEntry::toString() const
{
    return QStringLiteral("SettingsEntry(") + key() + QLatin1Char(')');
}

// Hashes the same key that operator== compares, so equal entries get equal hashes even when two
// sections with one id differ in title.
size_t qHash(const SettingsEntry &entry, size_t seed)
{
    return qHash(entry.key(), seed);
}

QList<SettingsEntry> settingsEntries(const QList<SettingsSection> &sections)
{
    QList<SettingsEntry> entries;
    for (const SettingsSection &section : sections)
        if (section.leading)
            entries.append(SettingsEntry(section));
    for (SettingsCategory c : {SettingsCategory::instances, SettingsCategory::mailboxes, SettingsCategory::polling,
                               SettingsCategory::notifications, SettingsCategory::compose, SettingsCategory::appearance,
                               SettingsCategory::ai, SettingsCategory::diagnostics})
        entries.append(SettingsEntry(c));
    for (const SettingsSection &section : sections)
        if (!section.leading)
            entries.append(SettingsEntry(section));
    entries.append(SettingsEntry(SettingsCategory::security));
    entries.append(SettingsEntry(SettingsCategory::about));
    return entries;
}

// Scans the whole list once per band, so entries keep their relative order within a band.
QList<QPair<SettingsBand, QList<SettingsEntry>>> bandedSettingsEntries(const QList<SettingsEntry> &entries)
{
    QList<QPair<SettingsBand, QList<SettingsEntry>>> bands;
    for (SettingsBand band : {SettingsBand::connect, SettingsBand::flow, SettingsBand::personal, SettingsBand::system}) {
        QList<SettingsEntry> members;
        for (const SettingsEntry &entry : entries)
            if (entry.band() == band)
                members.append(entry);
        if (!members.isEmpty())
            bands.append({band, members});
    }
    return bands;
}

// Two cases override the entry's label; addingInstance has no effect unless the entry is
// Instances.
QString settingsTitleOf(const SettingsEntry &entry, bool addingInstance, bool zh)
{
    if (entry.is(SettingsCategory::instances) && addingInstance)
        return zh ? QStringLiteral("添加实例") : QStringLiteral("Add instance");
    if (entry.is(SettingsCategory::mailboxes))
        return zh ? QStringLiteral("邮箱管理") : QStringLiteral("Mailbox management");
    return entry.label(zh);
}

void SettingsFrameState::select(const SettingsEntry &entry)
{
    selected = entry.key();
    visited.insert(entry.key());
    addingInstance = false;
    pushOpen = false;
    detailOpen = true;
}

// Undoes one level per call. With pushOpen and detailOpen set, the first call closes the sub-page
// and the second the body; the selection stays in place.
void SettingsFrameState::back()
{
    if (pushOpen)
        pushOpen = false;
    else if (addingInstance)
        addingInstance = false;
    else
        detailOpen = false;
}

// Falling back to the first entry leaves the selected key untouched, so a section that drops out
// of the list and returns is current again at the next call.
int SettingsFrameState::settle(const QList<SettingsEntry> &entries)
{
    if (entries.isEmpty())
        return -1;
    int index = 0;
    if (selected)
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].key() == *selected) {
                index = i;
                break;
            }
    visited.insert(entries[index].key());
    return index;
}
