#include "features/attachment/codecs/eml_parser.h"

#include "core/util/charset.h"
#include "features/attachment/codecs/mime_decode.h"

#include <QHash>
#include <QStringList>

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

std::optional<Delimiter> matchDelimiter(QByteArrayView body, QByteArrayView boundary, qsizetype p)
{
    const qsizetype n = body.size();
    if (p + 2 + boundary.size() > n || body[p] != '-' || body[p + 1] != '-'
        || body.sliced(p + 2, boundary.size()) != boundary)
        return std::nullopt;
    qsizetype q = p + 2 + boundary.size();
    const bool closing = q + 1 < n && body[q] == '-' && body[q + 1] == '-';
    if (closing)
        q += 2;
    while (q < n && (body[q] == ' ' || body[q] == '\t'))
        ++q;
    if (q < n && !isBreak(body[q]))
        return std::nullopt;
    // A CR that ends the line belongs to the delimiter when another break or the end follows.
    if (q < n && body[q] == '\r' && (q + 1 == n || isBreak(body[q + 1])))
        ++q;
    return Delimiter{p, q, closing};
}

std::optional<Delimiter> findDelimiter(QByteArrayView body, QByteArrayView boundary, qsizetype from)
{
    qsizetype p = from;
    if (p > 0 && !isBreak(body[p - 1])) {
        const qsizetype b = nextBreak(body, p);
        if (b < 0)
            return std::nullopt;
        p = b + 1;
    }
    while (p < body.size()) {
        if (auto d = matchDelimiter(body, boundary, p))
            return d;
        const qsizetype b = nextBreak(body, p);
        if (b < 0)
            return std::nullopt;
        p = b + 1;
    }
    return std::nullopt;
}

MimePart partFromText(QByteArrayView text)
{
    MimePart part;
    if (text.isEmpty())
        return part;
    // A part that starts with a line break has no headers.
    if (const qsizetype lead = breakLength(text, 0)) {
        part.body = text.sliced(lead);
        return part;
    }
    if (const auto end = findHeaderEnd(text)) {
        part.headers = parseHeaderBlock(text.first(end->headEnd));
        part.body = text.sliced(end->bodyStart);
    } else {
        part.body = text;
    }
    return part;
}

// Walks the parts of one multipart body, one at a time.
struct MultipartCursor {
    QByteArrayView body;
    QByteArray boundary;
    std::optional<Delimiter> pending; // the delimiter before the next part
    bool started = false;
    bool done = false;

    std::optional<MimePart> next()
    {
        if (done)
            return std::nullopt;
        if (!started) {
            started = true;
            pending = findDelimiter(body, boundary, 0);
        }
        if (!pending || pending->closing) {
            done = true;
            return std::nullopt;
        }
        // The part starts after the delimiter line's break (LF, CR LF or a lone CR).
        const qsizetype start = pending->end + breakLength(body, pending->end);
        if (start >= body.size()) {
            done = true;
            return std::nullopt;
        }
        pending = findDelimiter(body, boundary, start);
        qsizetype end = pending ? pending->start : body.size();
        if (end > start && body[end - 1] == '\n')
            --end;
        if (end > start && body[end - 1] == '\r')
            --end;
        if (!pending)
            done = true;
        return partFromText(body.sliced(start, std::max<qsizetype>(0, end - start)));
    }
};

struct Collector {
    std::optional<QString> html;
    std::optional<QString> text;
    QList<EmlAttachment> attachments;
};

void addAttachment(const MimePart &part, const Mime::HeaderParams &contentType,
                   const Mime::HeaderParams &disposition, Collector &out)
{
    QString filename;
    if (auto it = disposition.params.constFind(QStringLiteral("filename")); it != disposition.params.cend())
        filename = *it;
    else if (auto n = contentType.params.constFind(QStringLiteral("name")); n != contentType.params.cend())
        filename = *n;
    const QString encoding = firstHeader(part.headers, QStringLiteral("content-transfer-encoding"));
    out.attachments.append({Mime::decodeHeader(filename).trimmed(), Mime::decodedSize(part.body, encoding)});
}

// Handles one part; a multipart that may be split is returned as a cursor to descend into.
std::optional<MultipartCursor> visit(const MimePart &part, int multipartDepth, Collector &out)
{
    const auto contentType = Mime::parseHeaderParams(firstHeader(part.headers, QStringLiteral("content-type")));
    const QString type = contentType.value.isEmpty() ? QStringLiteral("text/plain") : contentType.value;
    const auto disposition =
        Mime::parseHeaderParams(firstHeader(part.headers, QStringLiteral("content-disposition")));

    if (type.startsWith(QLatin1String("multipart/"))) {
        const QString boundary = contentType.params.value(QStringLiteral("boundary"));
        if (boundary.isEmpty())
            return std::nullopt;
        if (multipartDepth >= Limits::maxMultipartDepth) {
            // Too deep to be a real mail: keep it as one opaque attachment.
            addAttachment(part, contentType, disposition, out);
            return std::nullopt;
        }
        MultipartCursor cursor;
        cursor.body = part.body;
        cursor.boundary = boundary.toLatin1();
        return cursor;
    }

    const bool isAttachment = disposition.value == QLatin1String("attachment");
    const bool isInline = disposition.value == QLatin1String("inline")
        || part.headers.contains(QStringLiteral("content-id"));
    const bool isHtml = type == QLatin1String("text/html");
    if ((isHtml || type == QLatin1String("text/plain")) && !isAttachment) {
        const QString encoding = firstHeader(part.headers, QStringLiteral("content-transfer-encoding"));
        const QByteArray bytes = Mime::decodeTransfer(part.body, encoding);
        QString text = Charset::decode(bytes, contentType.params.value(QStringLiteral("charset")));
        if (!text.trimmed().isEmpty())
            (isHtml ? out.html : out.text) = std::move(text);
        return std::nullopt;
    }
    if (!isAttachment && isInline)
        return std::nullopt; // embedded images and the like
    addAttachment(part, contentType, disposition, out);
    return std::nullopt;
}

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
    if (bytes.isEmpty())
        return std::nullopt;
    MimePart root;
    if (const auto end = findHeaderEnd(bytes)) {
        root.headers = parseHeaderBlock(bytes.first(end->headEnd));
        root.body = bytes.sliced(end->bodyStart);
    } else if (looksLikeHeaderLine(bytes)) {
        root.headers = parseHeaderBlock(bytes);
    } else {
        return std::nullopt;
    }
    if (!hasMessageHeader(root.headers))
        return std::nullopt;

    Collector collector;
    std::vector<MultipartCursor> stack; // one cursor per open multipart level
    if (auto cursor = visit(root, 0, collector))
        stack.push_back(std::move(*cursor));
    while (!stack.empty()) {
        auto part = stack.back().next();
        if (!part) {
            stack.pop_back();
            continue;
        }
        if (auto cursor = visit(*part, int(stack.size()), collector))
            stack.push_back(std::move(*cursor));
    }

    EmlMessage message;
    message.subject = Mime::decodeHeader(firstHeader(root.headers, QStringLiteral("subject"))).trimmed();
    message.from = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("from")));
    message.to = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("to")));
    message.cc = Mime::parseAddresses(firstHeader(root.headers, QStringLiteral("cc")));
    if (root.headers.contains(QStringLiteral("date")))
        message.date = Mime::parseDate(firstHeader(root.headers, QStringLiteral("date")));
    message.html = std::move(collector.html);
    message.text = std::move(collector.text);
    message.attachments = std::move(collector.attachments);
    return message;
}
