#pragma once

#include "core/roaming/roam_profile_store.h"

#include <memory>

class AppDatabase;

// The roaming host's access to the stored profiles, through the database's profile DAO. Keeps
// the database alive as long as it lives.
class ProfileDaoRoamStore final : public RoamProfileStore {
public:
    explicit ProfileDaoRoamStore(std::shared_ptr<AppDatabase> database);

    QCoro::Task<QList<Profile>> allProfiles() override;
    QCoro::Task<void> upsertProfile(Profile profile) override;
    QCoro::Task<void> updateProfileFields(QString profileId, std::optional<QString> name, std::optional<int> colorIndex,
                                          std::optional<int> sort) override;

private:
    std::shared_ptr<AppDatabase> _database;
};
