#pragma once

#include "core/model/profile.h"

// A profile signed in to "https://<id>.example/api" as <id>@example.com.
inline Profile signedInProfile(const QString &id)
{
    Profile p;
    p.id = id;
    p.baseUrl = QStringLiteral("https://%1.example/api").arg(id);
    p.email = id + QStringLiteral("@example.com");
    p.userId = 7;
    return p;
}
