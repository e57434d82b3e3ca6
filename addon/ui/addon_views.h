#pragma once

#include "tavrin_mail_pro.h"

namespace tavrin {

// The add-on's views for its extension: do-not-disturb in the notification settings, the
// image proxy in the security settings, the search screen and its app-bar button, the account's
// section, pages and welcome button.
AddonViews addonViews(const AddonServiceConfig &config, std::shared_ptr<PreferenceBackend> preferences);

} // namespace tavrin
