/*
 * Stores a growing mail list as shared, unchanging pages plus the running end position of each.
 * Every page enters through add, which keeps pages, ends and total size in step. Growing or
 * trimming builds a new list that points to the same pages.
 */
#include "core/model/mail_list_rows.h"

#include <algorithm>

MailListRows::MailListRows(QList<MailRow> rows)
{
    add(std::move(rows));
}

void MailListRows::add(QList<MailRow> page)
{
    // Empty pages are never stored: the iterator reads a row as soon as it enters a page.
    if (page.isEmpty())
        return;
    _size += page.size();
    _ends.push_back(_size);
    _pages.push_back(std::make_shared<const QList<MailRow>>(std::move(page)));
}

const MailRow &MailListRows::at(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < _size);
    // Pages are few (a list grows by a page at a time); the last ones are read most.
    const auto it = std::upper_bound(_ends.begin(), _ends.end(), index);
    const size_t page = size_t(it - _ends.begin());
    const qsizetype start = page == 0 ? 0 : _ends[page - 1];
    return _pages[page]->at(index - start);
}

MailListRows MailListRows::appended(QList<MailRow> page) const
{
    MailListRows next = *this;
    next.add(std::move(page));
    return next;
}

bool MailListRows::extends(const MailListRows &earlier) const
{
    if (earlier._pages.empty())
        return true;
    const size_t last = earlier._pages.size() - 1;
    // A page is made once and only ever shared, so the same last page at the same place means
    // the same pages before it too.
    return _pages.size() > last && _pages[last] == earlier._pages[last] && _ends[last] == earlier._ends[last];
}

MailListRows MailListRows::withFirstPages(qsizetype pages, QList<MailRow> rest) const
{
    MailListRows next;
    // A negative count keeps no page, and one too large keeps them all.
    const size_t kept = std::min(size_t(std::max<qsizetype>(pages, 0)), _pages.size());
    next._pages.assign(_pages.begin(), _pages.begin() + qsizetype(kept));
    next._ends.assign(_ends.begin(), _ends.begin() + qsizetype(kept));
    next._size = kept == 0 ? 0 : next._ends.back();
    next.add(std::move(rest));
    return next;
}

QList<MailRow> MailListRows::toList() const
{
    if (_pages.size() == 1)
        return *_pages.front();
    QList<MailRow> rows;
    rows.reserve(_size);
    for (const Page &page : _pages)
        rows.append(*page);
    return rows;
}

MailListRows::const_iterator &MailListRows::const_iterator::operator++()
{
    // Stepping off the last page gives row 0 of the page after it, which is exactly end().
    if (++_row >= _rows->_pages[_page]->size()) {
        ++_page;
        _row = 0;
    }
    return *this;
}

MailListRows::const_iterator MailListRows::begin() const
{
    return const_iterator(this, 0, 0);
}

bool MailListRows::operator==(const MailListRows &other) const
{
    if (_size != other._size)
        return false;
    if (_pages == other._pages)
        return true;
    // Compares row by row, since equal lists may be paged differently; the size check above keeps
    // other's iterator in range.
    return std::equal(begin(), end(), other.begin());
}
