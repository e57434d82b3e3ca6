#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "features/ai/ai_settings.h"
#include "features/suggest/suggest_session.h"
#include "platform/state/ref.h"

#include <optional>

// What a suggestion session needs for one mail.
struct SuggestDeps {
    SuggestStart start;      // AiService::suggest
    SuggestRefresh refresh;  // fetch the full body, then re-read the stored row
    std::optional<QString> sourceLabel; // the managed channel's label while it is the source
    bool canStar = true;
};

// Whether and how the mail screens offer AI suggestions (the opening itself, which needs a
// window, is SuggestFlow::open in the ui folder).
namespace SuggestFlow {
// Whether a managed AI channel counts as configured: with an extension transport, while the
// settings load or when the managed source is chosen; otherwise, or else, whether an extension
// keeps the AI entry visible.
bool channelConfigured(const Ref &ref);
// Whether the suggestion entry is offered for `row`: never for a mail the user sent or while
// the settings load; without a managed channel only with usable own-key settings; and then
// only with the mail suggestion switch on.
bool visible(const MailRow &row, const std::optional<AiSettings> &settings, bool channelConfigured);
// The settings as they stand (none while loading or after a failed load).
std::optional<AiSettings> currentSettings(const Ref &ref);
// Both of the above for `row` as things stand now.
bool offeredFor(const Ref &ref, const MailRow &row);
SuggestDeps deps(const Ref &ref, const MailRow &row);
// The stored row, or none when it is gone or the database cannot be read.
QCoro::Task<std::optional<MailRow>> reread(Ref ref, MailRef mail);
} // namespace SuggestFlow
