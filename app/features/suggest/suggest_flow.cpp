/*
 * Decides whether a mail gets the suggestion entry and gathers what a session needs to run.
 * offeredFor joins the current settings and the channel check into one answer, while deps wraps
 * the AI service and the body fetch as callables for later. Provider reads that throw become
 * fallback values here, so callers see a missing service or setting instead of an exception.
 */
#include "features/suggest/suggest_flow.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/model/instance_capabilities.h"
#include "data/repositories/email_repository.h"
#include "extension/app_extension_registry.h"
#include "features/ai/ai_providers.h"
#include "features/ai/ai_service.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

namespace SuggestFlow {

std::optional<AiSettings> currentSettings(const Ref &ref)
{
    try {
        return ref.read(aiSettingsProvider).valueOrNull();
    } catch (...) {
        return std::nullopt;
    }
}

bool channelConfigured(const Ref &ref)
{
    const bool alwaysVisible = AppExtensionRegistry::instance().aiEntryAlwaysVisible();
    std::shared_ptr<AiTransport> transport;
    try {
        transport = ref.read(aiTransportProvider);
    } catch (...) {
    }
    if (!transport)
        return alwaysVisible;
    const std::optional<AiSettings> settings = currentSettings(ref);
    // Settings still loading count as configured here, yet the entry stays hidden, since visible
    // needs settings to be present.
    if (!settings || settings->aiSource == AiSource::managed)
        return true;
    return alwaysVisible;
}

bool visible(const MailRow &row, const std::optional<AiSettings> &settings, bool channelConfigured)
{
    if (row.type == 1 || !settings)
        return false;
    // Example: with no managed channel, usable own-key settings pass this test and the switch
    // decides; unusable ones hide the entry even with the switch on.
    if (!channelConfigured && !settings->isUsable())
        return false;
    return settings->mailSuggestEnabled;
}

bool offeredFor(const Ref &ref, const MailRow &row)
{
    return visible(row, currentSettings(ref), channelConfigured(ref));
}

QCoro::Task<std::optional<MailRow>> reread(Ref ref, MailRef mail)
{
    // A failing read counts as no row: the caller keeps the row it has.
    try {
        auto database = ref.read(databaseProvider);
        auto finding = database->mailDao().find(mail.profileId, mail.emailId);
        co_return co_await finding;
    } catch (...) {
        co_return std::nullopt;
    }
}

SuggestDeps deps(const Ref &ref, const MailRow &row)
{
    const MailRef mail{row.profileId, row.emailId};
    SuggestDeps deps;
    std::shared_ptr<AiService> service;
    try {
        service = ref.read(aiServiceProvider);
    } catch (...) {
    }
    // A missing service is kept as null and answered with a refused start, so the session receives
    // the not-configured message when it asks.
    deps.start = [service](QString input, QStringList ids) -> QCoro::Task<AiStart> {
        if (!service)
            co_return AiStart::refused(AiService::notConfiguredMessage);
        auto starting = service->suggest(std::move(ids), std::move(input));
        co_return co_await starting;
    };
    deps.refresh = [ref, mail]() -> QCoro::Task<std::optional<MailRow>> {
        try {
            auto fetching = ref.read(emailRepositoryProvider)->ensureFull(mail);
            co_await fetching;
        } catch (...) {
            // Not reaching the repository or a failed fetch: the stored row still serves.
        }
        auto reading = reread(ref, mail);
        co_return co_await reading;
    };
    if (service)
        deps.sourceLabel = service->sourceLabel();
    try {
        // Only absent turns starring off; other probe states, and a read that throws, leave it on.
        deps.canStar = ref.read(capabilitiesProvider(row.profileId)).valueOr({}).hasStar != ProbeState::absent;
    } catch (...) {
        deps.canStar = true;
    }
    return deps;
}

} // namespace SuggestFlow
