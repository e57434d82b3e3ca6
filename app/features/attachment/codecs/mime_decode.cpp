/*
 * Turns the encoded forms found in mail into plain bytes, text, addresses and times.
 * decodeTransfer picks a body decoder by encoding name, and the same base64 and quoted-printable
 * decoders serve the encoded words inside headers. decodeHeader first repairs raw eight-bit text
 * and then replaces encoded words; parseAddresses splits its list before passing each piece
 * through decodeHeader. parseHeaderParams does not decode encoded words: it joins split parameters
 * and records in `decoded` the names whose charset has already been applied. Malformed input ends
 * in an empty result, a null optional or the text left as written.
 */
#include "features/attachment/codecs/mime_decode.h"

#include "core/util/charset.h"
#include "platform/text/hex_digit.h"
#include "core/util/percent_decode.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace Mime {

namespace {

// Gives -1 for anything outside the alphabet, "=" included, so decodeBase64 has to test for
// padding separately.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isWhite(QChar c)
{
    return c.isSpace();
}

// Raw 8-bit header text arrives as Latin-1 characters. Bytes that form valid UTF-8 are read as
// UTF-8, else bytes that form valid GB18030 (GBK's superset) as GB18030, else they stay Latin-1.
QString recoverRawText(const QString &text)
{
    bool eightBit = false;
    for (QChar c : text) {
        // A character above 0xFF cannot stand for one raw byte, so the text is already decoded and
        // stays as it is.
        if (c.unicode() > 0xFF)
            return text;
        if (c.unicode() >= 0x80)
            eightBit = true;
    }
    if (!eightBit)
        return text;
    // Each character is at most 0xFF here, so this gives back exactly the original bytes.
    const QByteArray bytes = text.toLatin1();
    // UTF-8 has to be tried first: the bytes C3 A9 are "é" in UTF-8 but also form a valid GB18030
    // pair, so the other order would misread them.
    if (auto utf8 = Charset::decodeUtf8Strict(bytes))
        return *utf8;
    if (auto gb = Charset::decodeStrict(bytes, u"gb18030"))
        return *gb;
    return text;
}

QString withoutNul(QString text)
{
    // Runs after decoding, because an encoded word can carry a zero byte that was not visible in
    // the raw header.
    text.remove(QChar(0));
    return text;
}

// One encoded word "=?charset?B|Q?payload?=" starting at `from`; its end (after "?=") and
// decoded text, or false when the text there is not one.
bool matchEncodedWord(const QString &s, qsizetype from, qsizetype *end, QString *decoded)
{
    // Walks field by field instead of searching for "?=", since in "=?utf-8?Q?=41?=" the first
    // "?=" is where the payload begins. The output parameters are written only on success.
    const qsizetype n = s.size();
    qsizetype i = from + 2; // after "=?"
    const qsizetype charsetStart = i;
    while (i < n && s[i] != QLatin1Char('?') && s[i] != QLatin1Char('*'))
        ++i;
    if (i == charsetStart || i >= n || s[i] != QLatin1Char('?'))
        return false;
    const QString charset = s.mid(charsetStart, i - charsetStart);
    ++i;
    if (i >= n)
        return false;
    const QChar enc = s[i];
    const bool isB = enc == QLatin1Char('b') || enc == QLatin1Char('B');
    const bool isQ = enc == QLatin1Char('q') || enc == QLatin1Char('Q');
    if (!isB && !isQ)
        return false;
    ++i;
    if (i >= n || s[i] != QLatin1Char('?'))
        return false;
    ++i;
    const qsizetype payloadStart = i;
    while (i < n && s[i] != QLatin1Char('?'))
        ++i;
    // Covers both a payload without a closing "?" and one whose "?" is the last character; a "?"
    // inside the payload also means no match.
    if (i + 1 >= n || s[i + 1] != QLatin1Char('='))
        return false;
    QString payload = s.mid(payloadStart, i - payloadStart);
    QByteArray bytes;
    if (isB) {
        bytes = decodeBase64(payload.toLatin1());
    } else {
        // Must come before the decoding: a real underscore is written "=5F" and would otherwise
        // turn into a space as well.
        payload.replace(QLatin1Char('_'), QLatin1Char(' '));
        bytes = decodeQuotedPrintable(payload.toLatin1());
    }
    *decoded = Charset::decode(bytes, charset);
    *end = i + 2;
    return true;
}

} // namespace

QByteArray decodeBase64(QByteArrayView data)
{
    // Line breaks and other foreign characters are dropped first, so that the groups of four below
    // line up whatever the line length.
    QByteArray kept;
    kept.reserve(data.size());
    for (char c : data)
        if (base64Value(c) >= 0 || c == '=')
            kept.append(c);
    if (kept.isEmpty())
        return {};
    // Missing padding is made up: "TQ" becomes "TQ==" and decodes to "M". A single leftover
    // character would get three "=", which the check on k refuses, so the whole result is then
    // empty.
    while (kept.size() % 4 != 0)
        kept.append('=');
    QByteArray out;
    out.reserve(kept.size() / 4 * 3);
    const qsizetype quads = kept.size() / 4;
    for (qsizetype q = 0; q < quads; ++q) {
        const char *p = kept.constData() + q * 4;
        const bool last = q == quads - 1;
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            if (p[k] == '=') {
                // Padding only at the very end, and at most two characters of it.
                if (!last || k < 2)
                    return {};
                ++padding;
                v[k] = 0;
            } else {
                // A data character after "=" within the last group makes the whole result empty,
                // not just that group.
                if (padding > 0)
                    return {};
                v[k] = base64Value(p[k]);
            }
        }
        // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, giving the bytes 4D 61 6E,
        // "Man". Each padding character takes one byte off the end.
        const quint32 triple = (quint32(v[0]) << 18) | (quint32(v[1]) << 12) | (quint32(v[2]) << 6) | quint32(v[3]);
        out.append(char((triple >> 16) & 0xFF));
        if (padding < 2)
            out.append(char((triple >> 8) & 0xFF));
        if (padding < 1)
            out.append(char(triple & 0xFF));
    }
    return out;
}

QByteArray decodeQuotedPrintable(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        // Soft line breaks vanish, with LF or CRLF endings. Both tests stand before the length
        // test below, which would otherwise keep the "=" of a break that ends the data.
        if (i + 1 < n && data[i + 1] == '\n') {
            i += 1;
            continue;
        }
        if (i + 2 < n && data[i + 1] == '\r' && data[i + 2] == '\n') {
            i += 2;
            continue;
        }
        // Fewer than two characters follow, so there is no hex pair to read and the "=" is kept.
        if (i + 2 >= n) {
            out.append(c);
            continue;
        }
        const int hi = hexDigitValue(data[i + 1]);
        const int lo = hexDigitValue(data[i + 2]);
        if (hi >= 0 && lo >= 0) {
            // "=41" gives 4 * 16 + 1 = 65, the letter "A".
            out.append(char(hi * 16 + lo));
            i += 2;
        } else {
            // Only the "=" is copied and the next characters are looked at afresh, so "==41"
            // becomes "=A".
            out.append(c);
        }
    }
    return out;
}

QByteArray decodeTransfer(QByteArrayView body, const QString &encoding)
{
    const QString enc = encoding.trimmed().toLower();
    if (enc == QLatin1String("base64"))
        return decodeBase64(body);
    if (enc == QLatin1String("quoted-printable"))
        return decodeQuotedPrintable(body);
    // Every other encoding name, an empty one included, means the bytes are taken as they are.
    // They are copied, so the result does not depend on the memory behind the view.
    return body.toByteArray();
}

// Works out the size without decoding. For quoted-printable this is the encoded length, which the
// decoded data never exceeds.
qint64 decodedSize(QByteArrayView body, const QString &encoding)
{
    if (encoding.trimmed().toLower() != QLatin1String("base64"))
        return body.size();
    qint64 count = 0;
    for (char c : body)
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '=')
            ++count;
    // Four characters carry three bytes and the division rounds down: "TQ==" counts 2, so 2 * 3 /
    // 4 = 1. Characters that decodeBase64 would drop, other than white space, are counted here, so
    // the figure is exact only for well-formed data.
    return count * 3 / 4;
}

QString decodeHeader(const QString &rawValue)
{
    const QString value = recoverRawText(rawValue);
    if (!value.contains(QLatin1String("=?")))
        return withoutNul(value);
    QString out;
    out.reserve(value.size());
    qsizetype pos = 0;          // start of the text not yet copied
    qsizetype search = 0;
    bool afterWord = false;     // the text at `pos` follows an encoded word
    bool matched = false;
    while (true) {
        const qsizetype start = value.indexOf(QLatin1String("=?"), search);
        if (start < 0)
            break;
        qsizetype end = 0;
        QString decoded;
        if (!matchEncodedWord(value, start, &end, &decoded)) {
            // Only the search moves on; `pos` stays, so the text that failed to match is copied
            // later as ordinary text.
            search = start + 1;
            continue;
        }
        matched = true;
        const QStringView between = QStringView(value).mid(pos, start - pos);
        // White space between two adjacent encoded words is not part of the text: "=?utf-8?Q?a?=
        // =?utf-8?Q?b?=" gives "ab". Next to ordinary text it is kept.
        const bool onlyWhite = std::all_of(between.begin(), between.end(), isWhite);
        if (!(afterWord && onlyWhite))
            out.append(between);
        out.append(decoded);
        pos = search = end;
        afterWord = true;
    }
    if (!matched)
        return withoutNul(value);
    out.append(QStringView(value).mid(pos));
    return withoutNul(std::move(out));
}

namespace {

// One piece of a parameter in RFC 2231 form: "name*" (whole value, encoded), "name*N"
// (section N as written) or "name*N*" (section N, encoded).
struct ExtendedSection {
    QString text;
    bool encoded = false;
};

// Splits an RFC 2231 parameter name into its base and section; false for a plain name.
bool parseExtendedName(const QString &name, QString *base, int *section, bool *encoded)
{
    // "filename*0*" gives base "filename", section 0, encoded; "filename*1" gives section 1,
    // plain. On a false return the outputs may already have been written and must not be used.
    const qsizetype star = name.indexOf(QLatin1Char('*'));
    if (star <= 0)
        return false;
    *base = name.left(star);
    *encoded = name.size() > star + 1 ? name.endsWith(QLatin1Char('*')) : true;
    QStringView digits = QStringView(name).mid(star + 1);
    if (*encoded && !digits.isEmpty())
        digits.chop(1);
    if (digits.isEmpty()) { // "name*": the whole value, encoded
        *section = 0;
        return *encoded;
    }
    // At most four digits keep the number well within an int. Something like "a*x" is refused and
    // ends up as a plain parameter under its full name.
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    *section = digits.toInt();
    return true;
}

// Joins the sections 0, 1, 2 ... (up to the first one missing) and decodes them: encoded
// sections are percent-decoded, the first one's "charset'language'" prefix names the charset
// of the whole value. Sections written plainly stay as they are.
QString joinExtended(const QMap<int, ExtendedSection> &sections, bool *charsetDecoded)
{
    // Bytes are gathered from all sections before the charset is applied, so a character split
    // between them survives: "utf-8''%E4%B8" followed by "%AD" gives one character, not two broken
    // ones.
    QByteArray bytes;
    QString charset;
    bool anyEncoded = false;
    for (int index = 0;; ++index) {
        const auto it = sections.constFind(index);
        if (it == sections.cend())
            break;
        QString text = it->text;
        if (it->encoded) {
            if (!anyEncoded && index == 0) {
                const qsizetype first = text.indexOf(QLatin1Char('\''));
                const qsizetype second = first >= 0 ? text.indexOf(QLatin1Char('\''), first + 1) : -1;
                // Without both apostrophes there is no prefix to cut; the text stays whole and the
                // charset stays empty.
                if (second >= 0) {
                    charset = text.left(first);
                    text = text.mid(second + 1);
                }
            }
            anyEncoded = true;
            bytes += *percentDecode(text.toLatin1(), false);
        } else {
            bytes += text.toLatin1();
        }
    }
    *charsetDecoded = anyEncoded;
    // When no section was encoded, the characters come back unchanged and the flag stays false, so
    // parseHeaderParams does not list the name as decoded.
    return anyEncoded ? Charset::decode(bytes, charset) : QString::fromLatin1(bytes);
}

} // namespace

HeaderParams parseHeaderParams(const QString &value)
{
    HeaderParams result;
    if (value.trimmed().isEmpty())
        return result;
    QList<QStringView> pieces;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A semicolon inside quotes belongs to the value, as in name="a;b.txt".
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(';') && !quoted) {
            pieces.append(QStringView(value).mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(QStringView(value).mid(start));
    // The main value and the parameter names are lowered for comparison, but parameter values keep
    // their case, which matters for a multipart boundary.
    result.value = pieces[0].trimmed().toString().toLower();
    QHash<QString, QMap<int, ExtendedSection>> extended;
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        const QStringView piece = pieces[k];
        const auto eq = piece.indexOf(QLatin1Char('='));
        // Skips pieces without "=" or without a name. Only the first "=" splits, so a value may
        // contain more of them.
        if (eq <= 0)
            continue;
        const QString name = piece.left(eq).trimmed().toString().toLower();
        QString v = piece.mid(eq + 1).trimmed().toString();
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
            v = v.mid(1, v.size() - 2);
        v.replace(QLatin1String("\\\""), QLatin1String("\""));
        QString base;
        int section = 0;
        bool encoded = false;
        if (parseExtendedName(name, &base, &section, &encoded)) {
            // Sections may arrive in any order, so they are stored by number and joined after the
            // loop. A repeated number replaces the earlier section, and "name*" shares number 0
            // with "name*0".
            extended[base].insert(section, {std::move(v), encoded});
            continue;
        }
        result.params.insert(name, v);
    }
    // A value in RFC 2231 form wins over a plain one of the same name.
    for (auto it = extended.cbegin(); it != extended.cend(); ++it) {
        // Joining starts at section 0; without it nothing can be built, and a plain value of that
        // name stays in place.
        if (!it.value().contains(0))
            continue;
        bool charsetDecoded = false;
        result.params.insert(it.key(), joinExtended(it.value(), &charsetDecoded));
        if (charsetDecoded)
            result.decoded.insert(it.key());
    }
    return result;
}

QList<EmlAddress> parseAddresses(const QString &value)
{
    // The list is split while still encoded, because a decoded name may contain a comma:
    // "=?utf-8?Q?A=2C_B?=" is the single name "A, B".
    QList<EmlAddress> out;
    if (value.trimmed().isEmpty())
        return out;
    QList<QStringView> pieces;
    bool quoted = false;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted) {
            // Commas separate entries only outside quotes and angle brackets. A stray ">" does not
            // take the depth below zero, where later commas would no longer split.
            if (c == QLatin1Char('<'))
                ++depth;
            else if (c == QLatin1Char('>') && depth > 0)
                --depth;
            else if (c == QLatin1Char(',') && depth == 0) {
                pieces.append(QStringView(value).mid(start, i - start));
                start = i + 1;
            }
        }
    }
    pieces.append(QStringView(value).mid(start));

    for (const QStringView rawPiece : pieces) {
        const QStringView piece = rawPiece.trimmed();
        if (piece.isEmpty())
            continue;
        QString name;
        QString address;
        // The last "<" opens the address, so an earlier one stays in the name. Without a closing
        // ">" after it, the whole piece is taken as the address.
        const auto lt = piece.lastIndexOf(QLatin1Char('<'));
        const auto gt = lt >= 0 ? piece.indexOf(QLatin1Char('>'), lt) : -1;
        if (lt >= 0 && gt > lt) {
            name = piece.left(lt).trimmed().toString();
            address = piece.mid(lt + 1, gt - lt - 1).trimmed().toString();
        } else {
            address = piece.toString();
        }
        name = decodeHeader(name);
        // Each quote is removed on its own, so a name with just one of them loses that one too.
        if (name.startsWith(QLatin1Char('"')))
            name.remove(0, 1);
        if (name.endsWith(QLatin1Char('"')))
            name.chop(1);
        name = name.trimmed();
        address = decodeHeader(address).trimmed();
        // Removed before the test below, which would otherwise take the colon of "mailto:" for
        // that of a group.
        if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            address.remove(0, 7);
        // A colon without "@" marks a group label such as "undisclosed-recipients:;". It is shown
        // as the name, and the address is left empty.
        if (!address.contains(QLatin1Char('@')) && address.contains(QLatin1Char(':'))) {
            if (name.isEmpty())
                name = address;
            address.clear();
        }
        // An entry with neither part, such as "<>", is dropped.
        if (!name.isEmpty() || !address.isEmpty())
            out.append({address, name});
    }
    return out;
}

namespace {

// The zone names of RFC 5322 section 4.3, any case, in hours east of UTC; other letter zones
// (the military ones among them) count as UTC.
int namedZoneHours(const QString &zone)
{
    static const QHash<QString, int> zones{
        {QStringLiteral("ut"), 0},   {QStringLiteral("gmt"), 0},  {QStringLiteral("z"), 0},
        {QStringLiteral("est"), -5}, {QStringLiteral("edt"), -4}, {QStringLiteral("cst"), -6},
        {QStringLiteral("cdt"), -5}, {QStringLiteral("mst"), -7}, {QStringLiteral("mdt"), -6},
        {QStringLiteral("pst"), -8}, {QStringLiteral("pdt"), -7},
    };
    return zones.value(zone.toLower(), 0);
}

} // namespace

// Reads a mail date and returns it in UTC. The weekday is optional and not compared with the date,
// and text after the zone is ignored because the pattern is anchored at the start only.
std::optional<QDateTime> parseDate(const QString &value)
{
    static const QRegularExpression comment(QStringLiteral("\\([^)]*\\)"));
    static const QRegularExpression whiteRun(QStringLiteral("\\s+"));
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:[A-Za-z]{2,4},?\\s*)?(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{2,4})\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?"
        "(?:\\s*([+-]\\d{4}|[A-Za-z]{1,5}))?"));
    QString text = value;
    // A space takes the place of the comment, so that the words on either side do not run
    // together.
    text.replace(comment, QStringLiteral(" "));
    text.replace(whiteRun, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString monthName = m.captured(2).toLower();
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (monthName == QLatin1String(months[i]))
            month = i + 1;
    if (month == 0)
        return std::nullopt;
    int year = m.captured(3).toInt();
    // Two-digit years: 49 becomes 2049, 50 becomes 1950.
    if (year < 100)
        year += year > 49 ? 1900 : 2000;
    const int day = m.captured(1).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.hasCaptured(6) ? m.captured(6).toInt() : 0;
    // Out-of-range day, hour or minute values roll over into the next unit.
    QDateTime time(QDate(year, month, 1), QTime(0, 0), Qt::UTC);
    if (!time.isValid())
        return std::nullopt;
    // Counting from the first of the month makes the roll-over work: 31 Feb 2023 is 1 Feb plus 30
    // days, 3 Mar. Hour 24 becomes midnight of the next day.
    time = time.addDays(day - 1).addSecs(qint64(hour) * 3600 + qint64(minute) * 60 + second);
    const QString zone = m.captured(7);
    if (zone.size() == 5 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-')) && zone[1].isDigit()) {
        const int hh = zone.mid(1, 2).toInt();
        const int mm = zone.mid(3, 2).toInt();
        const qint64 offset = qint64(hh) * 3600 + qint64(mm) * 60;
        // The written time is ahead of UTC by a positive offset, so the offset is taken off: 10:00
        // +0800 is 02:00 UTC.
        time = time.addSecs(zone[0] == QLatin1Char('+') ? -offset : offset);
    } else if (!zone.isEmpty()) {
        // Same rule for names: EST is -5, so 10:00 EST becomes 15:00 UTC. A date without a zone is
        // taken as UTC.
        time = time.addSecs(-qint64(namedZoneHours(zone)) * 3600);
    }
    return time;
}

} // namespace Mime
