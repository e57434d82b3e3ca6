#pragma once

#include "core/model/profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// What the roaming host needs of the stored profiles: the profile DAO's list, upsert and field
// update. The database side provides it over its profile DAO.
class RoamProfileStore {
public:
    virtual ~RoamProfileStore() = default;

    // All profiles in the DAO's order.
    virtual QCoro::Task<QList<Profile>> allProfiles() = 0;
    virtual QCoro::Task<void> upsertProfile(Profile profile) = 0;
    // Updates the given fields of one profile; absent fields stay.
    virtual QCoro::Task<void> updateProfileFields(QString profileId, std::optional<QString> name,
                                                  std::optional<int> colorIndex, std::optional<int> sort) = 0;
};
