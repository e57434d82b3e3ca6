#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// An instance's public site configuration. The switches register, send, addEmail and
// manyEmail follow the server's convention: 0 means the feature is open.
struct WebsiteConfig {
    QString title = QStringLiteral("Orvale");
    int registerSwitch = 1;             // the "register" key (a C++ keyword, hence the name)
    int send = 1;
    int autoRefresh = 0;
    std::optional<QString> r2Domain;
    QStringList domainList;
    int addEmail = 1;
    int manyEmail = 1;
    std::optional<QString> siteKey;
    std::optional<QString> background;
    int minEmailPrefix = 1;
    std::optional<QString> noticeTitle;
    std::optional<QString> noticeContent;
    std::optional<QString> noticeType;
    int addEmailVerify = 1;
    bool addVerifyOpen = false;

    // A value that is not an object gives the defaults.
    static WebsiteConfig fromJson(const QJsonValue &json);

    bool operator==(const WebsiteConfig &) const = default;
};
