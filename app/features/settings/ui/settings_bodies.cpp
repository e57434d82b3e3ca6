/*
 * Turns a settings category into a newly made section widget. Sections are created without passing
 * a parent, so the caller has to place the result in a layout or delete it. The frame callbacks go
 * only to the sections that take them.
 */
#include "features/settings/ui/settings_bodies.h"

#include "features/settings/ui/sections/about_section.h"
#include "features/settings/ui/sections/ai_settings_section.h"
#include "features/settings/ui/sections/appearance_section.h"
#include "features/settings/ui/sections/compose_section.h"
#include "features/settings/ui/sections/diagnostics_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/settings/ui/sections/mailboxes_section.h"
#include "features/settings/ui/sections/polling_section.h"
#include "features/settings/ui/sections/security_section.h"

QWidget *buildSettingsBody(SettingsCategory category, const SettingsFrameCallbacks &frame, const ScreenNavigation &navigation)
{
    switch (category) {
    case SettingsCategory::instances:
        return new InstancesSection(frame, navigation);
    case SettingsCategory::mailboxes:
        return new MailboxesSection(navigation);
    case SettingsCategory::polling:
        return new PollingSection();
    case SettingsCategory::notifications:
        // The caller's frame may be a local, as in SettingsScreen::buildBody, so a section must
        // copy a callback it keeps.
        return new NotificationsSection(frame.openPush);
    case SettingsCategory::compose:
        return new ComposeSection();
    case SettingsCategory::appearance:
        return new AppearanceSection();
    case SettingsCategory::ai:
        return new AiSettingsSection();
    case SettingsCategory::diagnostics:
        return new DiagnosticsSection();
    case SettingsCategory::security:
        return new SecuritySection();
    // Leaving the switch here lets the final return cover stray enum values too, so the result is
    // not null for them.
    case SettingsCategory::about:
        break;
    }
    return new AboutSection();
}
