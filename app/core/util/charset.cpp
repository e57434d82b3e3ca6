#include "core/util/charset.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace Charset {

namespace {

// Charset names come from mail headers; only plain names reach iconv (no "//" options).
bool isPlausibleName(QStringView name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_' || u == '.' || u == ':' || u == '(' || u == ')';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> iconvDecode(QByteArrayView bytes, const QByteArray &name)
{
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    out.resize(std::max<qsizetype>(64, bytes.size() * 2));
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    bool ok = true;
    bool flushing = false;
    for (;;) {
        const size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        ok = false; // EILSEQ (invalid sequence) or EINVAL (truncated at the end)
        break;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(outPtr - out.data());
    return decodeUtf8Strict(out);
}

} // namespace

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeStrict(QByteArrayView bytes, QStringView charset)
{
    const QString name = charset.trimmed().toString().toLower();
    if (!isPlausibleName(name))
        return std::nullopt;
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return decodeUtf8Strict(bytes);
    if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1") || name == QLatin1String("l1"))
        return QString::fromLatin1(bytes);
    if (name == QLatin1String("us-ascii") || name == QLatin1String("ascii")) {
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        return QString::fromLatin1(bytes);
    }
    return iconvDecode(bytes, name.toLatin1());
}

QString decodeSniffed(QByteArrayView bytes)
{
    if (auto utf8 = decodeUtf8Strict(bytes))
        return *utf8;
    if (auto gbk = iconvDecode(bytes, QByteArrayLiteral("GBK")))
        return *gbk;
    return QString::fromUtf8(bytes);
}

QString decode(QByteArrayView bytes, QStringView charset)
{
    if (!charset.trimmed().isEmpty()) {
        if (auto text = decodeStrict(bytes, charset))
            return *text;
    }
    return decodeSniffed(bytes);
}

} // namespace Charset
