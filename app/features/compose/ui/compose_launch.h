#pragma once

#include "features/compose/compose_mode.h"

#include <QString>

#include <optional>

class ProviderScope;
struct ComposePreselect;
struct ScreenNavigation;

// Opening a compose page: every launch sets the "/compose" location (never pushes), with a
// "from" key naming where to return when the page closes.

// Where a compose page opened now returns to: the current "from" when the current location is
// a compose page with one, else the current location.
QString composeReturnOf(const QString &currentLocation);
// `location` with its "from" key set to composeReturnOf(current), written last.
QString composeLocationAt(const QString &location, const QString &currentLocation);

void openComposeAt(const ScreenNavigation &navigation, const QString &location);
// Reply, reply all or forward of one mail: "profile", "email", "mode", then "from".
void openMailCompose(const ScreenNavigation &navigation, qint64 mailId, ComposeMode mode, const QString &profileId);
// A new mail from the sending mailbox the list on screen preselected (none: the current profile).
void openNewCompose(const ScreenNavigation &navigation, ProviderScope &scope);
// "profile" and "account" of the preselection when given (the account when not 0), then "from".
void openNewComposeWith(const ScreenNavigation &navigation, const std::optional<ComposePreselect> &preselect);
// An existing draft: "profile", "draft", then "from"; nothing for a draft id of 0 or less.
void openComposeDraft(const ScreenNavigation &navigation, qint64 draftId, const QString &profileId);
// A draft just made as the forward of a mail (the assistant's forward): "profile", "draft",
// "email", "mode" forward, then "from". The page opens the draft as a forward page of that mail,
// which brings the mail's attachments; nothing for a draft id of 0 or less.
void openForwardDraft(const ScreenNavigation &navigation, qint64 draftId, qint64 mailId, const QString &profileId);
