/*
 * Keeps profiles in a plain public list that a test can fill and inspect directly, while the code
 * under test reaches it through the store's coroutines.
 */
#pragma once

// Profiles held in memory for the roaming host's tests; `failUpserts` makes every write throw.
#include "core/roaming/roam_profile_store.h"

#include <stdexcept>

class MemoryProfiles final : public RoamProfileStore {
public:
    QCoro::Task<QList<Profile>> allProfiles() override
    {
        QList<Profile> copy = profiles;
        co_return copy;
    }
    QCoro::Task<void> upsertProfile(Profile profile) override
    {
        // Thrown before the list is touched, so a failed upsert changes nothing; the caller gets
        // the exception when it awaits the task.
        if (failUpserts)
            throw std::runtime_error("profiles table locked");
        for (auto &p : profiles) {
            if (p.id == profile.id) {
                p = profile;
                co_return;
            }
        }
        profiles.append(profile);
    }
    QCoro::Task<void> updateProfileFields(QString id, std::optional<QString> name, std::optional<int> colorIndex,
                                          std::optional<int> sort) override
    {
        // An unknown id changes nothing and raises no error, and `failUpserts` has no effect here.
        for (auto &p : profiles) {
            if (p.id != id)
                continue;
            if (name)
                p.name = *name;
            if (colorIndex)
                p.colorIndex = *colorIndex;
            if (sort)
                p.sort = *sort;
        }
        co_return;
    }

    QList<Profile> profiles;
    bool failUpserts = false;
};
