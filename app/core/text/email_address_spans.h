#pragma once

#include <QList>
#include <QString>

#include <optional>

// A run of text that a view draws either plainly or in the given font weight.
struct AddressTextSpan {
    QString text;
    std::optional<int> weight; // set for the local part of an address

    bool operator==(const AddressTextSpan &) const = default;
};

// Splits `text` so that the local parts of the e-mail addresses in it carry `weight`; "@" and
// the domain stay plain. An empty text gives no spans.
QList<AddressTextSpan> emailAddressSpans(const QString &text, int weight);
