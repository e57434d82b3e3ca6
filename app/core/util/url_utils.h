#pragma once

#include <QString>

#include <optional>

// The only place where instance and object-storage addresses are built.
namespace UrlUtils {

// "mail.example.com" → "https://mail.example.com/api"; an address already ending in "/api"
// (with or without trailing slashes) is not given a second one. Empty stays empty.
QString normalizeApiBase(const QString &address);
// The address trimmed, trailing "/" removed, then one trailing "/api" removed.
QString hostRoot(const QString &address);
// null for null or blank; else with "https://" in front (unless http:// or https://) and a
// trailing "/".
std::optional<QString> normalizeR2Domain(const std::optional<QString> &domain);
// The normalised r2Domain when there is one, else hostRoot(apiBase) + "/api/oss/".
QString ossBase(const QString &apiBase, const std::optional<QString> &r2Domain = std::nullopt);
// A storage key against a storage base; absolute http(s) keys are returned unchanged.
QString resolveKey(const QString &key, const QString &base);
// Every "{{domain}}" replaced by the storage base (with a trailing "/").
QString substituteDomainToken(const QString &text, const QString &base);

} // namespace UrlUtils
