#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Addresses split off typed recipient text, and what is left to keep typing.
struct RecipientSplit {
    QStringList addresses{};
    QString rest{};
    bool operator==(const RecipientSplit &) const = default;
};

// Splits at ",", ";", "，", "、", CR, LF and tab, and at a space after a complete address; a
// piece that is no address stops the split and stays typed. Without any address the input is
// returned unchanged.
RecipientSplit splitRecipientInput(const QString &text);

// The selected recipient chips: a set of indices with an anchor and a focus.
class RecipientSelection {
public:
    int length() const { return int(_indices.size()); }
    bool isEmpty() const { return _indices.isEmpty(); }
    bool isNotEmpty() const { return !_indices.isEmpty(); }
    QList<int> indices() const; // ascending
    std::optional<int> anchor() const { return _anchor; }
    std::optional<int> focus() const { return _focus; }
    // The addresses at the selected indices, ascending; indices outside the list skipped.
    QStringList addressesFrom(const QStringList &recipients) const;

    void clear();
    void selectSingle(int index);
    void selectLast(int count);
    void selectAll(int count);
    void toggle(int index);
    // Selects the range from the anchor (or `index` alone without one) to `index`.
    void extendTo(int index);
    // Moves a single selection one chip; false when there was nowhere to go.
    bool arrowLeft(int count);
    bool arrowRight(int count);
    // Drops indices outside 0 … count − 1 and unsets anchor and focus when nothing is left.
    void reconcile(int count);

private:
    void selectRange(int anchor, int focus);
    int currentFocus() const; // the focus, else the largest selected index

    QSet<int> _indices;
    std::optional<int> _anchor;
    std::optional<int> _focus;
};
