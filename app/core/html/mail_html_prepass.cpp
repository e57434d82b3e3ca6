#include "core/html/mail_html_prepass.h"

#include "core/html/html_source_scan.h"
#include "core/html/html_tag_scan.h"
#include "core/util/pool_run.h"
#include "core/util/unit_search.h"

namespace {

using Ranges = QList<std::pair<qsizetype, qsizetype>>;

// `html` without the ranges (ascending, disjoint); `html` itself when there are none.
QString without(const QString &html, const Ranges &removed)
{
    if (removed.isEmpty())
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0;
    for (const auto &[from, to] : removed) {
        out += QStringView(html).mid(copied, from - copied);
        copied = to;
    }
    out += QStringView(html).mid(copied);
    return out;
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
        const bool depth = _readings & Depth;
        const bool tags = _readings & (Strip | BodyTags | Styles);
        if (depth && tags && _text.size() >= kTogetherChars) {
            // Both readings only read the text and write their own results: on a large text they
            // run at once, on the pool and this thread.
            runOnPool(2, [this](qsizetype reading) {
                if (reading == 0)
                    readTags();
                else
                    readDepth();
            });
        } else {
            if (depth)
                readDepth();
            if (tags)
                readTags();
        }
        // A text nested too deeply is not parsed: no fragment.
        if ((_readings & Strip) && !_result.tooDeep)
            _result.fragment = without(_html, _removed);
        return std::move(_result);
    }

private:
    // From this length the two readings run at once (a few milliseconds each).
    static constexpr qsizetype kTogetherChars = 64 * 1024;

    // The nesting check, stopping once past the limit.
    void readDepth()
    {
        HtmlNestingMeter meter;
        qsizetype next = 0;
        for (qsizetype at = indexOfUnit(_text, u'<'); at >= 0; at = indexOfUnit(_text, u'<', at + 1)) {
            if (at < next)
                continue;
            const HtmlTagScan scan = scanHtmlTagAt(_text, at);
            next = qMax(scan.end, at + 1);
            meter.take(scan);
            if (meter.deepest() > _depthLimit) {
                _result.tooDeep = true;
                return;
            }
        }
    }

    // The tags as the tokenizer reads them: nothing inside a comment, an attribute value or the
    // text of a raw-text element counts.
    void readTags()
    {
        HtmlSourceScanner scanner(_text);
        HtmlSourceTag tag;
        qsizetype styleFrom = -1;  // the content of an open style element starts here
        while (scanner.next(tag)) {
            if (styleFrom >= 0) {
                // A style element's raw text runs to its end tag, the next tag the tokenizer reads.
                if (_readings & Styles)
                    _result.styleBlocks.append({styleFrom, tag.start});
                styleFrom = -1;
            }
            const bool body = tag.is(QLatin1StringView("body"));
            if (body && !tag.closing && (_readings & BodyTags))
                _result.bodyTags.append(tag.start);
            if ((body || tag.is(QLatin1StringView("html"))) && (_readings & Strip))
                strip(tag);
            // An SVG or MathML style element holds markup, not a sheet of raw text.
            if (!tag.closing && !tag.foreign && tag.is(QLatin1StringView("style")))
                styleFrom = tag.end;
        }
    }

    // A body or html tag goes from the fragment, unless a "<" stands right before it (text, or
    // the tokenizer would not have read a tag here): removing it would join that "<" to what
    // follows into a tag the mail does not have. Left in place, the parser ignores it.
    void strip(const HtmlSourceTag &tag)
    {
        qsizetype before = tag.start;
        if (!_removed.isEmpty() && _removed.last().second == before)
            before = _removed.last().first;
        if (before > 0 && _text[before - 1] == u'<')
            return;
        if (!_removed.isEmpty() && _removed.last().second == tag.start)
            _removed.last().second = tag.end;
        else
            _removed.append({tag.start, tag.end});
    }

    const QString &_html;
    const QStringView _text;
    int _readings;
    const int _depthLimit;
    MailHtmlPrepass _result;  // tooDeep is the nesting check's, the rest the tag reading's
    Ranges _removed;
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

QList<qsizetype> htmlBodyStartTags(const QString &html)
{
    return Prepass(html, Prepass::BodyTags, 0).run().bodyTags;
}
