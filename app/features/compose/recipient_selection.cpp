/*
 * Cuts complete addresses off typed recipient text and keeps track of which recipient chips are
 * selected. The selection is a hash set of indices with an optional anchor (the fixed end) and
 * focus (the moving end); selecting a range rewrites all three together, while toggling can leave
 * gaps. It stores no list length, so callers pass the count in, and reconcile() fits the state to
 * a changed list.
 */
#include "features/compose/recipient_selection.h"

#include "features/compose/compose_text.h"

#include <algorithm>

namespace {

// The first character ending a piece of typed recipient text, or -1. A blank ends it only
// after a complete address, so a name may still be typed with spaces.
int firstBoundary(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isAddressSeparator(c))
            continue;
        const bool blank = c.isSpace() && c != u'\r' && c != u'\n' && c != u'\t';
        // In "Ann Lee," the blank at 3 is passed over because "Ann" is no address, and the comma
        // at 7 is returned.
        if (!blank || looksLikeEmail(text.left(i).trimmed()))
            return i;
    }
    return -1;
}

} // namespace

RecipientSplit splitRecipientInput(const QString &text)
{
    QStringList addresses;
    QString rest = text;
    while (!rest.isEmpty()) {
        const int boundary = firstBoundary(rest);
        if (boundary < 0)
            break;
        const QString piece = rest.left(boundary).trimmed();
        if (!piece.isEmpty()) {
            // Breaking before the cut keeps this piece and all that follows it: with X and Y as
            // complete addresses, "X,Bob,Y" gives X and leaves "Bob,Y" typed.
            if (!looksLikeEmail(piece))
                break;
            addresses << piece;
        }
        rest = rest.mid(boundary + 1);
    }
    if (addresses.isEmpty())
        return {{}, text};
    return {addresses, rest.trimmed()};
}

QList<int> RecipientSelection::indices() const
{
    QList<int> list(_indices.begin(), _indices.end());
    std::sort(list.begin(), list.end());
    return list;
}

QStringList RecipientSelection::addressesFrom(const QStringList &recipients) const
{
    QStringList result;
    for (int i : indices()) {
        if (i >= 0 && i < recipients.size())
            result << recipients.at(i);
    }
    return result;
}

void RecipientSelection::clear()
{
    _indices.clear();
    _anchor.reset();
    _focus.reset();
}

void RecipientSelection::selectRange(int anchor, int focus)
{
    // Either order works: anchor 4 and focus 2 select 2, 3 and 4, and the stored pair remembers
    // which end moves.
    _indices.clear();
    for (int i = std::min(anchor, focus); i <= std::max(anchor, focus); ++i)
        _indices.insert(i);
    _anchor = anchor;
    _focus = focus;
}

void RecipientSelection::selectSingle(int index)
{
    if (index >= 0)
        selectRange(index, index);
}

void RecipientSelection::selectLast(int count)
{
    if (count <= 0)
        clear();
    else
        selectSingle(count - 1);
}

void RecipientSelection::selectAll(int count)
{
    if (count <= 0)
        clear();
    else
        selectRange(0, count - 1);
}

void RecipientSelection::toggle(int index)
{
    if (index < 0)
        return;
    if (_indices.remove(index)) {
        if (_indices.isEmpty()) {
            _anchor.reset();
            _focus.reset();
            return;
        }
    } else {
        _indices.insert(index);
    }
    // Set on a removal too: toggling 3 off in {1, 3} leaves {1} with anchor 3, so extendTo(5) then
    // selects 3 to 5.
    _anchor = index;
    _focus = index;
}

void RecipientSelection::extendTo(int index)
{
    if (index < 0)
        return;
    if (!_anchor)
        selectSingle(index);
    else
        selectRange(*_anchor, index);
}

int RecipientSelection::currentFocus() const
{
    if (_focus)
        return *_focus;
    const auto list = indices();
    return list.isEmpty() ? 0 : list.last();
}

bool RecipientSelection::arrowLeft(int count)
{
    if (count <= 0)
        return false;
    if (_indices.isEmpty()) {
        selectLast(count);
        return true;
    }
    const int focus = currentFocus();
    if (focus == 0)
        return false;
    // The anchor stays, so the range grows or shrinks at its focus: 2 alone becomes 1 to 2, while
    // anchor 0 with focus 2 becomes 0 to 1.
    selectRange(_anchor.value_or(focus), focus - 1);
    return true;
}

bool RecipientSelection::arrowRight(int count)
{
    if (_indices.isEmpty() || count <= 0)
        return false;
    const int focus = currentFocus();
    const int anchor = _anchor.value_or(focus);
    // Tested before the upper bound, so a lone last chip is deselected too instead of returning
    // false.
    if (anchor == focus) {
        clear();
        return true;
    }
    if (focus + 1 >= count)
        return false;
    selectRange(anchor, focus + 1);
    return true;
}

void RecipientSelection::reconcile(int count)
{
    if (count <= 0) {
        clear();
        return;
    }
    for (auto it = _indices.begin(); it != _indices.end();) {
        if (*it < 0 || *it >= count)
            it = _indices.erase(it);
        else
            ++it;
    }
    if (_indices.isEmpty()) {
        _anchor.reset();
        _focus.reset();
        return;
    }
    // Clamped, not dropped, so it may name an unselected index: {1, 4} with anchor 4 and count 3
    // becomes {1} with anchor 2.
    if (_anchor)
        _anchor = std::clamp(*_anchor, 0, count - 1);
    if (_focus)
        _focus = std::clamp(*_focus, 0, count - 1);
}
