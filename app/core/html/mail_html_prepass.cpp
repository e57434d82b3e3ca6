#include "core/html/mail_html_prepass.h"

#include "core/html/html_tag_scan.h"

namespace {

// "\w" of the regular expressions these readings replace (ASCII only).
bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// "\s" of those expressions (ASCII only, vertical tab included).
bool isPatternSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// `name` (lower-case ASCII letters) at `at`, ASCII letters of either case; no other character
// folds to one of theirs.
bool asciiNameAt(QStringView text, qsizetype at, QLatin1StringView name)
{
    if (at + name.size() > text.size())
        return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        if ((text[at + k].unicode() | 0x20) != char16_t(name[k].unicode()))
            return false;
    }
    return true;
}

// "style" as a case-insensitive expression matches it: "ſ" (U+017F) folds to "s".
bool styleNameAt(QStringView text, qsizetype at)
{
    if (at + 5 > text.size())
        return false;
    const char16_t first = text[at].unicode();
    return ((first | 0x20) == 's' || first == 0x017F) && asciiNameAt(text, at + 1, QLatin1StringView("tyle"));
}

// The removal the tag strip makes at a "<" (a start or end tag whose name begins with `name`,
// to the next ">"): its end, 0 when the tag does not start here, -1 when no ">" follows (the
// strip stops there: no later tag can close either).
qsizetype tagStripAt(QStringView text, qsizetype at, QLatin1StringView name)
{
    qsizetype nameAt = at + 1;
    if (nameAt < text.size() && text[nameAt] == u'/')
        ++nameAt;
    if (!asciiNameAt(text, nameAt, name))
        return 0;
    const qsizetype close = text.indexOf(u'>', nameAt + name.size());
    return close < 0 ? -1 : close + 1;
}

using Ranges = QList<std::pair<qsizetype, qsizetype>>;

// `html` without the ranges (ascending, disjoint); `html` itself when there are none.
QString without(const QString &html, const Ranges &first, const Ranges &second)
{
    if (first.isEmpty() && second.isEmpty())
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < first.size() || j < second.size()) {
        const bool takeFirst = j >= second.size() || (i < first.size() && first[i].first < second[j].first);
        const std::pair<qsizetype, qsizetype> range = takeFirst ? first[i++] : second[j++];
        out += QStringView(html).mid(copied, range.first - copied);
        copied = range.second;
    }
    out += QStringView(html).mid(copied);
    return out;
}

// The strip of one tag name over the whole text, as its own pass.
QString withoutTagsNamed(const QString &html, QLatin1StringView name)
{
    Ranges removed;
    qsizetype at = html.indexOf(u'<');
    while (at >= 0) {
        const qsizetype end = tagStripAt(html, at, name);
        if (end < 0)
            break;
        if (end > 0)
            removed.append({at, end});
        at = html.indexOf(u'<', end > 0 ? end : at + 1);
    }
    return without(html, removed, {});
}

class Prepass {
public:
    enum Reading { Depth = 1, Strip = 2, BodyTags = 4, Styles = 8, All = 15 };

    Prepass(const QString &html, int readings, int depthLimit)
        : _html(html), _text(html), _readings(readings), _depthLimit(depthLimit)
    {
    }

    MailHtmlPrepass run()
    {
        qsizetype at = _text.indexOf(u'<');
        while (at >= 0) {
            if (_readings & Depth)
                depthAt(at);
            if (_readings & Strip)
                stripAt(at);
            if (_readings & BodyTags)
                bodyTagAt(at);
            if (_readings & Styles)
                styleAt(at);
            at = _text.indexOf(u'<', at + 1);
        }
        // A text nested too deeply is not parsed: no fragment.
        if ((_readings & Strip) && !_result.tooDeep) {
            _result.fragment = _twoSteps ? withoutTagsNamed(withoutTagsNamed(_html, QLatin1StringView("body")),
                                                            QLatin1StringView("html"))
                                         : without(_html, _bodyRemoved, _htmlRemoved);
        }
        return std::move(_result);
    }

private:
    void depthAt(qsizetype at)
    {
        if (at < _depthNext)
            return;
        const HtmlTagScan scan = scanHtmlTagAt(_text, at);
        _depthNext = qMax(scan.end, at + 1);
        _meter.take(scan);
        if (_meter.deepest() > _depthLimit) {
            _result.tooDeep = true;
            _readings &= ~Depth;
        }
    }

    // Body tags are removed from the text, html tags from what is left of it. Both are followed
    // here on the text itself; that is the same as long as no removed body tag stands inside an
    // html tag or right after a "<" that could begin one.
    void stripAt(qsizetype at)
    {
        if (_bodyStrip && at >= _bodyNext) {
            const qsizetype end = tagStripAt(_text, at, QLatin1StringView("body"));
            if (end < 0) {
                _bodyStrip = false;
            } else if (end > 0) {
                _bodyRemoved.append({at, end});
                _bodyNext = end;
                if (joinsHtmlTag(at) || (!_htmlRemoved.isEmpty() && at < _htmlRemoved.last().second))
                    _twoSteps = true;
            }
        }
        const bool removedBody = !_bodyRemoved.isEmpty() && at >= _bodyRemoved.last().first
                                 && at < _bodyRemoved.last().second;
        if (_htmlStrip && at >= _htmlNext && !removedBody) {
            const qsizetype end = tagStripAt(_text, at, QLatin1StringView("html"));
            if (end < 0) {
                _htmlStrip = false;
            } else if (end > 0) {
                _htmlRemoved.append({at, end});
                _htmlNext = end;
            }
        }
    }

    // Whether the text before a body tag at `at` ends in the beginning of an html tag ("<",
    // "</", "<ht"…), which the tag's removal would join to what follows it.
    bool joinsHtmlTag(qsizetype at) const
    {
        const qsizetype from = qMax<qsizetype>(0, at - 5);
        const QStringView window = _text.sliced(from, at - from);
        const qsizetype lt = window.lastIndexOf(u'<');
        if (lt < 0)
            return false;
        const QStringView between = window.sliced(lt + 1);
        return QStringView(u"/html").startsWith(between, Qt::CaseInsensitive)
               || QStringView(u"html").startsWith(between, Qt::CaseInsensitive);
    }

    void bodyTagAt(qsizetype at)
    {
        if (asciiNameAt(_text, at + 1, QLatin1StringView("body"))
            && (at + 5 == _text.size() || !isWordChar(_text[at + 5])))
            _result.bodyTags.append(at);
    }

    void styleAt(qsizetype at)
    {
        if (!_inStyle) {
            if (at < _styleNext || !styleNameAt(_text, at + 1)
                || (at + 6 < _text.size() && isWordChar(_text[at + 6])))
                return;
            const qsizetype gt = _text.indexOf(u'>', at + 6);
            if (gt < 0) {
                _readings &= ~Styles;  // no later style element can open either
                return;
            }
            _inStyle = true;
            _styleFrom = gt + 1;
            return;
        }
        if (at < _styleFrom || at + 1 >= _text.size() || _text[at + 1] != u'/' || !styleNameAt(_text, at + 2))
            return;
        qsizetype i = at + 7;
        while (i < _text.size() && isPatternSpace(_text[i]))
            ++i;
        if (i >= _text.size() || _text[i] != u'>')
            return;
        _result.styleBlocks.append({_styleFrom, at});
        _inStyle = false;
        _styleNext = i + 1;
    }

    const QString &_html;
    const QStringView _text;
    int _readings;
    const int _depthLimit;
    MailHtmlPrepass _result;

    HtmlNestingMeter _meter;
    qsizetype _depthNext = 0;

    bool _bodyStrip = true;
    bool _htmlStrip = true;
    bool _twoSteps = false;
    qsizetype _bodyNext = 0;
    qsizetype _htmlNext = 0;
    Ranges _bodyRemoved;
    Ranges _htmlRemoved;

    bool _inStyle = false;
    qsizetype _styleFrom = 0;
    qsizetype _styleNext = 0;
};

} // namespace

MailHtmlPrepass prepassMailHtml(const QString &html, int depthLimit)
{
    return Prepass(html, Prepass::All, depthLimit).run();
}

QString htmlWithoutBodyAndHtmlTags(const QString &html)
{
    return Prepass(html, Prepass::Strip, 0).run().fragment;
}

QList<std::pair<qsizetype, qsizetype>> htmlStyleBlocks(const QString &html)
{
    return Prepass(html, Prepass::Styles, 0).run().styleBlocks;
}
