#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

#include <vector>

// A forgiving reader of tags in raw HTML source, for the checks that run before any parser sees
// it (the nesting guard, the pre-pass over received mail). It allocates nothing per tag: names
// are compared by a hash of their lower-cased text.
struct HtmlTagScan {
    qsizetype end = 0;     // the position after the construct
    quint64 name = 0;      // htmlTagNameHash of the tag name; 0: no name
    bool closing = false;  // an end tag
    bool markup = false;   // a comment, doctype or processing instruction
};

// FNV-1a over the lower-cased name; never 0.
quint64 htmlTagNameHash(QStringView name);

// The construct that starts with the "<" at `pos`: a comment runs to its end as a parser reads
// it, a tag to its ">" outside quoted values (or the end of the text); a "<" that opens nothing
// has no name and ends right after itself.
HtmlTagScan scanHtmlTagAt(QStringView text, qsizetype pos);

bool isVoidTagNameHash(quint64 name);

// Follows the nesting of elements as their tags come: a start tag of a non-void element opens
// one, an end tag closes up to its matching open element and is ignored when none matches, so
// the depth never undercounts what an HTML parser would nest.
class HtmlNestingMeter {
public:
    void take(const HtmlTagScan &tag);
    int deepest() const { return _deepest; }

private:
    // The open elements of a name, by the name's hash: an open-addressed table (a name's slot
    // stays once used), grown to keep it at most half full.
    int &openCountOf(quint64 name);
    bool isOpen(quint64 name) const;

    std::vector<quint64> _open;
    std::vector<quint64> _names;  // 0: a free slot
    std::vector<int> _counts;
    size_t _used = 0;
    int _deepest = 0;
};
