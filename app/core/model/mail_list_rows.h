#pragma once

#include "core/model/mail_row.h"

#include <QList>

#include <iterator>
#include <memory>
#include <vector>

// The rows of a mail list, newest first, kept in pages that copies share. A list grown with
// `appended` keeps the pages it had, so a reader holding the shorter list finds out from
// `extends` that only rows were added at the end, and takes those alone instead of comparing
// the whole list; a copy costs a pointer per page, never a copy of the rows.
class MailListRows {
public:
    MailListRows() = default;
    // One page holding `rows` (implicit, so a plain list stands for one).
    MailListRows(QList<MailRow> rows);

    qsizetype size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    const MailRow &at(qsizetype index) const;
    const MailRow &operator[](qsizetype index) const { return at(index); }
    const MailRow &first() const { return at(0); }
    const MailRow &last() const { return at(_size - 1); }

    // This list followed by `page`, sharing this list's pages.
    MailListRows appended(QList<MailRow> page) const;
    // Whether this list is `earlier` with rows added at its end (or `earlier` itself): its
    // pages begin with those of `earlier`.
    bool extends(const MailListRows &earlier) const;
    // The pages, for a reader that builds the next list from them.
    qsizetype pageCount() const { return qsizetype(_pages.size()); }
    const QList<MailRow> &page(qsizetype index) const { return *_pages[size_t(index)]; }
    // `pages` of this list, then `rest` as one more page.
    MailListRows withFirstPages(qsizetype pages, QList<MailRow> rest) const;
    QList<MailRow> toList() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MailRow;
        using difference_type = qsizetype;
        using pointer = const MailRow *;
        using reference = const MailRow &;
        const_iterator() = default;
        const_iterator(const MailListRows *rows, size_t page, qsizetype row) : _rows(rows), _page(page), _row(row) {}
        reference operator*() const { return _rows->_pages[_page]->at(_row); }
        pointer operator->() const { return &**this; }
        const_iterator &operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const { return _page == other._page && _row == other._row; }

    private:
        const MailListRows *_rows = nullptr;
        size_t _page = 0;
        qsizetype _row = 0;
    };
    const_iterator begin() const;
    const_iterator end() const { return const_iterator(this, _pages.size(), 0); }

    // Equal rows in the same order; lists sharing their pages compare without reading rows.
    bool operator==(const MailListRows &other) const;

private:
    using Page = std::shared_ptr<const QList<MailRow>>;
    void add(QList<MailRow> page);

    std::vector<Page> _pages;
    // The end of each page in the whole list.
    std::vector<qsizetype> _ends;
    qsizetype _size = 0;
};
