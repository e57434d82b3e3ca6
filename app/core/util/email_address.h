#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Mail address helpers.

// Trimmed and lower-cased.
QString normalizeEmail(const QString &address);
// "a+tag@example.com" → "a@example.com"; a text that is not local@domain is returned unchanged.
QString baseEmailOf(const QString &address);
// The account id of an address in a map from normalised address to account id, falling back
// to the address without its "+" suffix; null when neither is known.
std::optional<qint64> accountIdForEmail(const QHash<QString, qint64> &accounts, const QString &address);
// Whether the whole text is one plain mail address.
bool isEmailAddress(const QString &text);
// Finds mail addresses inside running text.
const QRegularExpression &emailAddressInTextPattern();
