#include "features/attachment/codecs/eml_parser.h"

#include "core/util/charset.h"
#include "features/attachment/codecs/mime_decode.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <string_view>
#include <unordered_map>
#include <vector>

QString EmlAddress::display() const
{
    if (name.isEmpty())
        return address;
    if (address.isEmpty())
        return name;
    return name + QStringLiteral(" <") + address + QLatin1Char('>');
}

namespace {

using Limits = EmlParserLimits;
// Lower-case header name → its values in order of appearance (Latin-1 text).
using HeaderMap = QHash<QString, QStringList>;

struct MimePart {
    HeaderMap headers;
    QByteArrayView body; // a view into the input
};

bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Length of the line break at i (CR LF counts as one), 0 when there is none.
qsizetype breakLength(QByteArrayView text, qsizetype i)
{
    if (i >= text.size())
        return 0;
    if (text[i] == '\r')
        return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    return text[i] == '\n' ? 1 : 0;
}

qsizetype nextBreak(QByteArrayView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i)
        if (isBreak(text[i]))
            return i;
    return -1;
}

struct HeaderEnd {
    qsizetype headEnd;   // where the header block ends
    qsizetype bodyStart; // where the body starts
};

// The first line break directly followed by a second one (or by the end of the text).
std::optional<HeaderEnd> findHeaderEnd(QByteArrayView text)
{
    qsizetype i = nextBreak(text, 0);
    while (i >= 0) {
        const qsizetype after = i + breakLength(text, i);
        if (after >= text.size())
            return HeaderEnd{i, text.size()};
        if (const qsizetype second = breakLength(text, after))
            return HeaderEnd{i, after + second};
        i = nextBreak(text, after);
    }
    return std::nullopt;
}

QString latin1Trimmed(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.first(std::min(bytes.size(), Limits::maxHeaderValue))).trimmed();
}

HeaderMap parseHeaderBlock(QByteArrayView block)
{
    HeaderMap headers;
    QString *current = nullptr; // the value continuation lines append to
    qsizetype pos = 0;
    while (pos < block.size()) {
        qsizetype end = nextBreak(block, pos);
        if (end < 0)
            end = block.size();
        const QByteArrayView line = block.sliced(pos, end - pos);
        pos = end + breakLength(block, end);
        if (line.isEmpty())
            continue;
        if (line[0] == ' ' || line[0] == '\t') {
            if (current && current->size() < Limits::maxHeaderValue) {
                const QString more = latin1Trimmed(line);
                current->append(QLatin1Char(' '));
                current->append(QStringView(more).left(Limits::maxHeaderValue - current->size()));
            }
            continue;
        }
        current = nullptr;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = latin1Trimmed(line.first(colon)).toLower();
        if (name.isEmpty() || name.contains(QLatin1Char(' ')))
            continue;
        auto it = headers.find(name);
        if (it == headers.end()) {
            if (headers.size() >= Limits::maxHeaderNames)
                continue;
            it = headers.insert(name, {});
        }
        if (it->size() >= Limits::maxValuesPerName)
            continue;
        it->append(latin1Trimmed(line.sliced(colon + 1)));
        current = &it->last();
    }
    return headers;
}

QString firstHeader(const HeaderMap &headers, const QString &name)
{
    const auto it = headers.constFind(name);
    return it == headers.cend() || it->isEmpty() ? QString() : it->first();
}

// A delimiter line "--boundary", optionally "--" (closing), blanks and tabs, an optional CR,
// then the end of the line.
struct Delimiter {
    qsizetype start;
    qsizetype end; // before the line's final break
    bool closing;
};

std::optional<Delimiter> matchDelimiter(QByteArrayView text, QByteArrayView boundary, qsizetype p)
{
    const qsizetype n = text.size();
    if (p + 2 + boundary.size() > n || text[p] != '-' || text[p + 1] != '-'
        || text.sliced(p + 2, boundary.size()) != boundary)
        return std::nullopt;
    qsizetype q = p + 2 + boundary.size();
    const bool closing = q + 1 < n && text[q] == '-' && text[q + 1] == '-';
    if (closing)
        q += 2;
    while (q < n && (text[q] == ' ' || text[q] == '\t'))
        ++q;
    if (q < n && !isBreak(text[q]))
        return std::nullopt;
    // A CR that ends the line belongs to the delimiter when another break or the end follows.
    if (q < n && text[q] == '\r' && (q + 1 == n || isBreak(text[q + 1])))
        ++q;
    return Delimiter{p, q, closing};
}

// Where a part that ends before the delimiter line at `delimiterStart` ends: less one LF and
// then one CR directly before it, never before `floor`.
qsizetype endBefore(QByteArrayView text, qsizetype delimiterStart, qsizetype floor)
{
    qsizetype end = delimiterStart;
    if (end > floor && text[end - 1] == '\n')
        --end;
    if (end > floor && text[end - 1] == '\r')
        --end;
    return std::max(end, floor);
}

struct Collector {
    struct Body {
        QString text;
        int alternative = -1; // the multipart/alternative it is one version of, or -1
    };
    struct Listed {
        EmlAttachment attachment;
        QString contentId; // set for inline parts: dropped when the HTML refers to it
    };
    std::optional<Body> html;
    std::optional<Body> text;
    QList<Listed> attachments;

    // Another version of the same alternative replaces the earlier body; any other later body
    // of the same type (a list footer, a text file without a disposition) is appended to it.
    void addBody(bool isHtml, QString body, int alternative)
    {
        std::optional<Body> &slot = isHtml ? html : text;
        if (!slot || (alternative >= 0 && slot->alternative == alternative)) {
            slot = Body{std::move(body), alternative};
            return;
        }
        if (!isHtml) {
            while (slot->text.endsWith(QLatin1Char('\n')) || slot->text.endsWith(QLatin1Char('\r')))
                slot->text.chop(1);
            slot->text += QLatin1String("\n\n");
        }
        slot->text += body;
        slot->alternative = alternative;
    }

    // The attachments in document order, without the inline parts the HTML shows.
    QList<EmlAttachment> listed() const
    {
        const QSet<QString> shown = html ? contentIdsReferenced(html->text) : QSet<QString>();
        QList<EmlAttachment> out;
        out.reserve(attachments.size());
        for (const Listed &entry : attachments)
            if (entry.contentId.isEmpty() || !shown.contains(entry.contentId))
                out.append(entry.attachment);
        return out;
    }

    // The content ids of every "cid:" reference in the HTML, lower-cased.
    static QSet<QString> contentIdsReferenced(const QString &html)
    {
        QSet<QString> ids;
        qsizetype at = 0;
        while ((at = html.indexOf(QLatin1String("cid:"), at, Qt::CaseInsensitive)) >= 0) {
            at += 4;
            qsizetype end = at;
            while (end < html.size()) {
                const QChar c = html[end];
                if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(')')
                    || c == QLatin1Char('<') || c == QLatin1Char('>'))
                    break;
                ++end;
            }
            if (end > at)
                ids.insert(html.mid(at, end - at).toLower());
            at = end;
        }
        return ids;
    }
};

// "<id@host>" → "id@host", lower-cased as the references are.
QString contentIdOf(const QString &header)
{
    QString id = header.trimmed();
    if (id.startsWith(QLatin1Char('<')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('>')))
        id.chop(1);
    return id.trimmed().toLower();
}

// What the enclosing multipart says about its parts.
struct PartContext {
    int depth = 0;              // open multipart levels around the part
    bool inDigest = false;      // parts without a content type are attached messages
    int alternative = -1;       // the multipart/alternative the part is a version of, or -1
};

// The value of a file-name parameter as text: values in RFC 2231 form are decoded already,
// plain ones may hold encoded words or raw 8-bit text.
std::optional<QString> fileNameParam(const Mime::HeaderParams &params, const QString &key)
{
    const auto it = params.params.constFind(key);
    if (it == params.params.cend())
        return std::nullopt;
    if (!params.decoded.contains(key))
        return Mime::decodeHeader(*it);
    QString name = *it;
    return name.remove(QChar(0));
}

void addAttachment(const MimePart &part, const Mime::HeaderParams &contentType,
                   const Mime::HeaderParams &disposition, const QString &contentId, Collector &out)
{
    std::optional<QString> filename = fileNameParam(disposition, QStringLiteral("filename"));
    if (!filename)
        filename = fileNameParam(contentType, QStringLiteral("name"));
    const QString encoding = firstHeader(part.headers, QStringLiteral("content-transfer-encoding"));
    out.attachments.append({{filename.value_or(QString()).trimmed(), Mime::decodedSize(part.body, encoding)},
                            contentId});
}

// The boundary of a multipart: its trailing blanks dropped (a boundary never ends in one).
QByteArray boundaryOf(const Mime::HeaderParams &contentType)
{
    QByteArray boundary = contentType.params.value(QStringLiteral("boundary")).toLatin1();
    while (boundary.endsWith(' ') || boundary.endsWith('\t'))
        boundary.chop(1);
    return boundary;
}

Mime::HeaderParams contentTypeOf(const HeaderMap &headers, const PartContext &context, QString *type)
{
    auto contentType = Mime::parseHeaderParams(firstHeader(headers, QStringLiteral("content-type")));
    *type = !contentType.value.isEmpty() ? contentType.value
        : context.inDigest               ? QStringLiteral("message/rfc822")
                                         : QStringLiteral("text/plain");
    return contentType;
}

// The boundary of a multipart whose parts are walked; empty when the part is no such multipart.
QByteArray boundaryToOpen(const HeaderMap &headers, const PartContext &context)
{
    // Most parts are no multipart: tell without parsing the header.
    if (!QStringView(firstHeader(headers, QStringLiteral("content-type")))
             .trimmed()
             .startsWith(QLatin1String("multipart/"), Qt::CaseInsensitive))
        return {};
    QString type;
    const auto contentType = contentTypeOf(headers, context, &type);
    if (!type.startsWith(QLatin1String("multipart/")) || context.depth >= Limits::maxMultipartDepth)
        return {};
    return boundaryOf(contentType);
}

// Handles one part that is not walked into: a body, an attachment, or nothing.
void visitLeaf(const MimePart &part, const PartContext &context, Collector &out)
{
    if (part.headers.isEmpty() && part.body.isEmpty() && !context.inDigest)
        return; // an empty plain-text part
    QString type;
    const auto contentType = contentTypeOf(part.headers, context, &type);
    const auto disposition =
        Mime::parseHeaderParams(firstHeader(part.headers, QStringLiteral("content-disposition")));

    if (type.startsWith(QLatin1String("multipart/"))) {
        // Without a boundary it contributes nothing; too deep to be a real mail, it is kept as
        // one opaque attachment.
        if (!boundaryOf(contentType).isEmpty())
            addAttachment(part, contentType, disposition, {}, out);
        return;
    }

    const bool isAttachment = disposition.value == QLatin1String("attachment");
    const QString contentId = contentIdOf(firstHeader(part.headers, QStringLiteral("content-id")));
    const bool isHtml = type == QLatin1String("text/html");
    if ((isHtml || type == QLatin1String("text/plain")) && !isAttachment) {
        const QString encoding = firstHeader(part.headers, QStringLiteral("content-transfer-encoding"));
        const QByteArray bytes = Mime::decodeTransfer(part.body, encoding);
        QString text = Charset::decode(bytes, contentType.params.value(QStringLiteral("charset")));
        if (!text.trimmed().isEmpty())
            out.addBody(isHtml, std::move(text), context.alternative);
        return;
    }
    // Every other part is listed; an inline one with a content id (an embedded image and the
    // like) only when the HTML does not show it.
    addAttachment(part, contentType, disposition, isAttachment ? QString() : contentId, out);
}

// Walks the parts of a multipart message in one pass over its bytes. Every line is looked at
// once: a line that is the delimiter of an open multipart ends the part that is open (and
// every multipart opened inside it), and the headers of each part are read as they come. Parts
// are views into the input; open multiparts are bounded by Limits::maxMultipartDepth.
class PartWalker {
public:
    PartWalker(QByteArrayView input, Collector &out) : _in(input), _out(out) {}

    void walk(const MimePart &root, qsizetype bodyStart)
    {
        const PartContext context;
        const QByteArray boundary = boundaryToOpen(root.headers, context);
        if (boundary.isEmpty()) {
            visitLeaf(root, context, _out);
            return;
        }
        open(boundary, root.headers);
        qsizetype pos = bodyStart;
        while (pos < _in.size() && !_levels.empty()) {
            auto hit = _found && _found->second.start == pos ? _found : delimiterAt(pos);
            _found.reset();
            if (hit)
                pos = onDelimiter(hit->first, hit->second);
            else
                pos = nextLineStart(pos);
        }
        if (_leaf)
            finishLeaf(_in.size());
    }

private:
    struct Level {
        QByteArray boundary;
        bool digest = false;
        int alternative = -1;
    };
    // The part being read whose end is not known yet.
    struct OpenLeaf {
        qsizetype start;
        qsizetype bodyStart;
        HeaderMap headers;
        PartContext context;
    };

    qsizetype nextLineStart(qsizetype pos) const
    {
        const qsizetype b = nextBreak(_in, pos);
        return b < 0 ? _in.size() : b + breakLength(_in, b);
    }

    void open(const QByteArray &boundary, const HeaderMap &headers)
    {
        const QString type = Mime::parseHeaderParams(firstHeader(headers, QStringLiteral("content-type"))).value;
        Level level;
        level.boundary = boundary;
        level.digest = type == QLatin1String("multipart/digest");
        level.alternative = type == QLatin1String("multipart/alternative") ? _nextAlternative++ : -1;
        _levels.push_back(std::move(level));
        // The outermost level wins a shared boundary; the key views the level's own bytes,
        // which stay in place while the level is open.
        _outermost.try_emplace(std::string_view(_levels.back().boundary.constData(), size_t(boundary.size())),
                               int(_levels.size()) - 1);
    }

    void closeFrom(int index)
    {
        while (int(_levels.size()) > index) {
            const QByteArray &boundary = _levels.back().boundary;
            const auto it = _outermost.find(std::string_view(boundary.constData(), size_t(boundary.size())));
            if (it != _outermost.end() && it->second == int(_levels.size()) - 1)
                _outermost.erase(it);
            _levels.pop_back();
        }
    }

    // The delimiter of an open level on the line at `pos` (outermost level first).
    std::optional<std::pair<int, Delimiter>> delimiterAt(qsizetype pos) const
    {
        const qsizetype n = _in.size();
        if (pos + 2 > n || _in[pos] != '-' || _in[pos + 1] != '-')
            return std::nullopt;
        qsizetype end = pos + 2;
        while (end < n && !isBreak(_in[end]))
            ++end;
        while (end > pos + 2 && (_in[end - 1] == ' ' || _in[end - 1] == '\t'))
            --end;
        const std::string_view line(_in.data() + pos + 2, size_t(end - pos - 2));
        int level = -1;
        if (const auto it = _outermost.find(line); it != _outermost.end())
            level = it->second;
        if (line.size() >= 2 && line.substr(line.size() - 2) == "--") {
            if (const auto it = _outermost.find(line.substr(0, line.size() - 2));
                it != _outermost.end() && (level < 0 || it->second < level))
                level = it->second;
        }
        if (level < 0)
            return std::nullopt;
        const auto delimiter = matchDelimiter(_in, _levels[size_t(level)].boundary, pos);
        if (!delimiter)
            return std::nullopt;
        return std::make_pair(level, *delimiter);
    }

    void finishLeaf(qsizetype delimiterStart)
    {
        const qsizetype end = endBefore(_in, delimiterStart, _leaf->start);
        MimePart part;
        part.headers = std::move(_leaf->headers);
        const qsizetype from = std::min(_leaf->bodyStart, end);
        part.body = _in.sliced(from, end - from);
        visitLeaf(part, _leaf->context, _out);
        _leaf.reset();
    }

    // Ends what the delimiter ends and starts the next part of its level; where to go on.
    qsizetype onDelimiter(int level, const Delimiter &delimiter)
    {
        if (_leaf)
            finishLeaf(delimiter.start);
        closeFrom(level + 1);
        if (delimiter.closing) {
            closeFrom(level);
            return nextLineStart(delimiter.end);
        }
        const qsizetype start = delimiter.end + breakLength(_in, delimiter.end);
        if (start >= _in.size())
            return _in.size();
        return startPart(start);
    }

    // Reads the headers of the part at `start`; where the walk goes on.
    qsizetype startPart(qsizetype start)
    {
        const Level &parent = _levels.back();
        PartContext context;
        context.depth = int(_levels.size());
        context.inDigest = parent.digest;
        context.alternative = parent.alternative;
        OpenLeaf leaf{start, start, {}, context};

        // A part that starts with a line break has no headers.
        if (const qsizetype lead = breakLength(_in, start)) {
            leaf.bodyStart = start + lead;
            _leaf = std::move(leaf);
            return start + lead;
        }
        qsizetype line = start;
        while (true) {
            if ((_found = delimiterAt(line))) {
                // The part ends before its headers do: all of it is body.
                _leaf = std::move(leaf);
                return line;
            }
            const qsizetype b = nextBreak(_in, line);
            if (b < 0) {
                _leaf = std::move(leaf);
                return _in.size();
            }
            const qsizetype after = b + breakLength(_in, b);
            const qsizetype second = breakLength(_in, after);
            if (after >= _in.size() || second) {
                leaf.headers = parseHeaderBlock(_in.sliced(start, b - start));
                leaf.bodyStart = std::min(after + second, _in.size());
                break;
            }
            line = after;
        }
        const QByteArray boundary = boundaryToOpen(leaf.headers, context);
        if (boundary.isEmpty()) {
            const qsizetype bodyStart = leaf.bodyStart;
            _leaf = std::move(leaf);
            return bodyStart;
        }
        open(boundary, leaf.headers);
        return leaf.bodyStart;
    }

    QByteArrayView _in;
    Collector &_out;
    std::vector<Level> _levels;
    std::unordered_map<std::string_view, int> _outermost; // boundary → outermost open level
    std::optional<OpenLeaf> _leaf;
    std::optional<std::pair<int, Delimiter>> _found; // the delimiter startPart stopped at
    int _nextAlternative = 0;
};

bool looksLikeHeaderLine(QByteArrayView text)
{
    qsizetype end = nextBreak(text, 0);
    const QByteArrayView line = end < 0 ? text : text.first(end);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon).trimmed();
    return !name.isEmpty() && !name.contains(' ') && !name.contains('\t');
}

bool hasMessageHeader(const HeaderMap &headers)
{
    static const char *const names[] = {"from",       "to",        "cc",           "bcc",
                                        "sender",     "reply-to",  "subject",      "date",
                                        "message-id", "mime-version", "content-type"};
    for (const char *name : names)
        if (headers.contains(QLatin1String(name)))
            return true;
    return false;
}

} // namespace

std::optional<EmlMessage> parseEml(QByteArrayView bytes)
{
    // A UTF-8 byte-order mark is no part of the first header.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (bytes.isEmpty())
        return std::nullopt;
    MimePart root;
    qsizetype bodyStart = bytes.size();
    if (const auto end = findHeaderEnd(bytes)) {
        root.headers = parseHeaderBlock(bytes.first(end->headEnd));
        bodyStart = end->bodyStart;
        root.body = bytes.sliced(bodyStart);
    } else if (looksLikeHeaderLine(bytes)) {
        root.headers = parseHeaderBlock(bytes);
    } else {
        return std::nullopt;
    }
    if (!hasMessageHeader(root.headers))
        return std::nullopt;

    Collector collector;
    PartWalker(bytes, collector).walk(root, bodyStart);

    EmlMessage message;
    message.subject = Mime::decodeHeader(firstHeader(root.headers, QStringLiteral("subject"))).trimmed();
    message.from = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("from")));
    message.to = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("to")));
    message.cc = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("cc")));
    if (root.headers.contains(QStringLiteral("date")))
        message.date = Mime::parseDate(firstHeader(root.headers, QStringLiteral("date")));
    if (collector.html)
        message.html = collector.html->text;
    if (collector.text)
        message.text = collector.text->text;
    message.attachments = collector.listed();
    return message;
}
