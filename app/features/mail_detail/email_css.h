#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class HtmlNode;

// The "display" values that a received mail's own style blocks give its elements, for one fixed
// reading situation: a screen 800 pixels wide in the light colour scheme. Only a bounded subset
// of CSS is read (type, universal, class and id selectors with descendant and child combinators;
// media blocks with width and colour-scheme features; "display" with or without !important);
// everything else is skipped. Queries keep small caches and share one work budget: one query
// at a time, from one thread.
class EmailCss {
public:
    EmailCss();
    ~EmailCss();
    EmailCss(EmailCss &&) noexcept;
    EmailCss &operator=(EmailCss &&) noexcept;

    // The rules of the mail's style elements.
    static EmailCss parse(const QString &html);
    // The same from the content of its style elements, as ranges of `html`
    // (MailHtmlPrepass::styleBlocks).
    static EmailCss fromStyleBlocks(const QString &html, const QList<std::pair<qsizetype, qsizetype>> &blocks);

    bool isEmpty() const;
    int ruleCount() const;
    // The display value for an element of the parsed body, or none when no rule applies.
    std::optional<QString> displayFor(const HtmlNode *element);
    // The same with whether the winning declaration is "!important" (an element's own style
    // wins over the sheet's unless the sheet's is important).
    struct Display {
        QString value;
        bool important = false;
    };
    std::optional<Display> declarationFor(const HtmlNode *element);

    // Limits, exposed for tests.
    static constexpr int kMaxBlockChars = 524288;
    static constexpr int kMaxRules = 12000;
    static constexpr int kMaxCompounds = 16;
    static constexpr int kMatchBudget = 4000;
    // Steps for all queries of one sheet together, a rule considered for an element and a
    // compound test counting one each: a hostile sheet over a large body costs a fraction of a
    // second, far beyond what real mail needs. Afterwards every query answers none.
    static constexpr qint64 kSheetBudget = 20000000;
    // A smaller budget for all queries from now on (never a larger one than kSheetBudget), and
    // whether a query found it spent.
    void limitSteps(qint64 steps);
    bool ranOutOfSteps() const;

    struct Data;

private:
    std::unique_ptr<Data> _d;
};
