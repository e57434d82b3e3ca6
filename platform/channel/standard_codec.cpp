/*
 * Converts QVariant trees to a compact tagged byte format and back. writeValue() and
 * Reader::readValue() are mirrored recursions: a type tag, then a payload, with lists and maps
 * recursing into their elements, so a change to one needs the same change in the other. Multi-byte
 * numbers are little-endian, and doubles are padded to an offset counted from the start of the
 * buffer. The method-call functions therefore append all their parts to one buffer and read them
 * back through one Reader. Bad input and unsupported types surface as CodecError.
 */
#include "platform/channel/standard_codec.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

// These numbers are the wire format, shared by writer and reader. A tag not listed here, such as
// 5, makes readValue() throw.
enum Type : quint8 {
    Null = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Float64 = 6,
    String = 7,
    Bytes = 8,
    List = 12,
    Map = 13,
};

// Bounds the recursion in both directions. The outermost value has depth 0 and the test is
// "greater than", so depth 256 still passes and 257 throws.
constexpr int kMaxDepth = 256;

// Lengths take one, three or five bytes. Up to 253 the byte is the length itself; 254 and 255
// announce a 16-bit or 32-bit length. So 300 (0x012C) becomes 254, 0x2C, 0x01.
void writeSize(QByteArray &out, quint32 size)
{
    if (size < 254) {
        out.append(char(size));
    } else if (size <= 0xffff) {
        out.append(char(254));
        quint16 v = qToLittleEndian(quint16(size));
        out.append(reinterpret_cast<const char *>(&v), 2);
    } else {
        out.append(char(255));
        quint32 v = qToLittleEndian(size);
        out.append(reinterpret_cast<const char *>(&v), 4);
    }
}

// Pads with zeros up to the next multiple of `alignment`, counted from the start of `out`. With
// one byte present and alignment 8, seven zeros follow; at a multiple nothing is added.
void writeAlignment(QByteArray &out, int alignment)
{
    const int mod = int(out.size() % alignment);
    if (mod)
        out.append(QByteArray(alignment - mod, '\0'));
}

QString typeName(const QVariant &v) { return QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "unknown"); }

void writeValue(QByteArray &out, const QVariant &value, int depth)
{
    if (depth > kMaxDepth)
        throw CodecError(QStringLiteral("value nested deeper than %1 levels").arg(kMaxDepth));
    // Must come before the switch: an invalid QVariant would otherwise reach the default case and
    // throw instead of travelling as null.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
        out.append(char(Null));
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool: out.append(char(value.toBool() ? True : False)); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            throw CodecError(QStringLiteral("unsigned integer too large for the codec"));
        const qint64 v = value.toLongLong();
        // The value picks the width, not the C++ type: 2147483647 held in a LongLong goes out as
        // Int32, 2147483648 as Int64.
        if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) {
            out.append(char(Int32));
            qint32 le = qToLittleEndian(qint32(v));
            out.append(reinterpret_cast<const char *>(&le), 4);
        } else {
            out.append(char(Int64));
            qint64 le = qToLittleEndian(v);
            out.append(reinterpret_cast<const char *>(&le), 8);
        }
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        out.append(char(Float64));
        // The padding comes after the tag, because the reader can only know to align once it has
        // read the tag.
        writeAlignment(out, 8);
        double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        bits = qToLittleEndian(bits);
        out.append(reinterpret_cast<const char *>(&bits), 8);
        return;
    }
    case QMetaType::QString: {
        out.append(char(String));
        const QByteArray utf8 = value.toString().toUtf8();
        // The length counts UTF-8 bytes, not characters: "é" is written with length 2.
        writeSize(out, quint32(utf8.size()));
        out.append(utf8);
        return;
    }
    case QMetaType::QByteArray: {
        out.append(char(Bytes));
        const QByteArray bytes = value.toByteArray();
        writeSize(out, quint32(bytes.size()));
        out.append(bytes);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // A QStringList is widened to a QVariantList here, so it decodes as a QVariantList of
        // texts.
        const QVariantList list = value.toList();
        out.append(char(List));
        writeSize(out, quint32(list.size()));
        for (const auto &item : list)
            writeValue(out, item, depth + 1);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.append(char(Map));
        writeSize(out, quint32(map.size()));
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Keys are written as full values with their own String tag. QVariantMap iterates in
            // key order, so the insertion order does not affect the bytes.
            writeValue(out, it.key(), depth + 1);
            writeValue(out, it.value(), depth + 1);
        }
        return;
    }
    case QMetaType::Nullptr: out.append(char(Null)); return;
    // Throwing may leave a half-written value in `out`. The encode functions build into a local
    // buffer, so the partial bytes are dropped with it.
    default: throw CodecError(QStringLiteral("the method codec cannot carry a value of type %1").arg(typeName(value)));
    }
}

// Reads values from a whole message. Alignment is measured from the start of the message,
// as the writer measures it, also when reading starts after an envelope byte.
class Reader {
public:
    explicit Reader(const QByteArray &bytes, qsizetype start = 0) : _b(bytes), _pos(start) {}

    QVariant readValue(int depth)
    {
        if (depth > kMaxDepth)
            throw CodecError(QStringLiteral("message nested deeper than %1 levels").arg(kMaxDepth));
        const quint8 type = readByte();
        switch (type) {
        case Null: return {};
        case True: return true;
        case False: return false;
        case Int32: {
            qint32 v;
            readRaw(&v, 4);
            // Widened so that callers see one integer type, whichever width was on the wire.
            return qint64(qFromLittleEndian(v));
        }
        case Int64: {
            qint64 v;
            readRaw(&v, 8);
            return qint64(qFromLittleEndian(v));
        }
        case Float64: {
            align(8);
            quint64 bits;
            readRaw(&bits, 8);
            bits = qFromLittleEndian(bits);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        case String: {
            const quint32 n = readSize();
            return QString::fromUtf8(take(n));
        }
        case Bytes: {
            const quint32 n = readSize();
            return take(n);
        }
        case List: {
            const quint32 n = readSize();
            QVariantList list;
            // The count comes from the message, so no space is reserved for it. Each element uses
            // up at least one byte, so an exaggerated count ends in "message ends too early".
            for (quint32 i = 0; i < n; ++i)
                list.append(readValue(depth + 1));
            return list;
        }
        case Map: {
            const quint32 n = readSize();
            QVariantMap map;
            for (quint32 i = 0; i < n; ++i) {
                const QVariant key = readValue(depth + 1);
                if (key.typeId() != QMetaType::QString)
                    throw CodecError(QStringLiteral("map keys must be texts"));
                // A repeated key replaces the earlier entry, so the last one wins.
                map.insert(key.toString(), readValue(depth + 1));
            }
            return map;
        }
        default: throw CodecError(QStringLiteral("unknown value type %1 in message").arg(type));
        }
    }

    bool atEnd() const { return _pos >= _b.size(); }

private:
    quint8 readByte()
    {
        if (_pos >= _b.size())
            throw CodecError(QStringLiteral("message ends too early"));
        return quint8(_b[_pos++]);
    }
    void readRaw(void *dst, qsizetype n)
    {
        // Compares against what remains, which is negative when align() has stepped past the end;
        // that case throws too.
        if (_b.size() - _pos < n)
            throw CodecError(QStringLiteral("message ends too early"));
        std::memcpy(dst, _b.constData() + _pos, size_t(n));
        _pos += n;
    }
    QByteArray take(quint32 n)
    {
        if (quint64(_b.size() - _pos) < n)
            throw CodecError(QStringLiteral("message ends too early"));
        QByteArray out = _b.mid(_pos, n);
        _pos += n;
        return out;
    }
    // Reverses writeSize(), but also accepts a longer form than needed: 254, 5, 0 reads as 5.
    quint32 readSize()
    {
        const quint8 first = readByte();
        if (first < 254)
            return first;
        if (first == 254) {
            quint16 v;
            readRaw(&v, 2);
            return qFromLittleEndian(v);
        }
        quint32 v;
        readRaw(&v, 4);
        return qFromLittleEndian(v);
    }
    // Skips the padding without looking at its content. It may move _pos beyond the message, so a
    // bounds-checked read has to follow.
    void align(int alignment)
    {
        const int mod = int(_pos % alignment);
        if (mod)
            _pos += alignment - mod;
    }

    // A reference, not a copy: the byte array must outlive the Reader.
    const QByteArray &_b;
    qsizetype _pos;
};

} // namespace

namespace StandardCodec {

QByteArray encode(const QVariant &value)
{
    QByteArray out;
    writeValue(out, value, 0);
    return out;
}

QVariant decode(const QByteArray &bytes)
{
    Reader r(bytes);
    QVariant v = r.readValue(0);
    // A message holds exactly one value; leftover bytes are treated as an error rather than
    // ignored.
    if (!r.atEnd())
        throw CodecError(QStringLiteral("trailing bytes after the message"));
    return v;
}

// Runs a complete encode and discards the bytes, so it costs as much as encode() itself. `why` is
// written only on failure.
bool isEncodable(const QVariant &value, QString *why)
{
    try {
        encode(value);
        return true;
    } catch (const CodecError &e) {
        if (why)
            *why = e.message();
        return false;
    }
}

} // namespace StandardCodec

namespace StandardMethodCodec {

// Name and arguments share one buffer, so the name's length shifts the padding in the arguments.
// For the method "go" the name takes 4 bytes, a double's tag sits at offset 4, three zeros follow
// and the number starts at 8.
QByteArray encodeMethodCall(const MethodCall &call)
{
    QByteArray out;
    writeValue(out, call.method, 0);
    writeValue(out, call.arguments, 0);
    return out;
}

MethodCall decodeMethodCall(const QByteArray &bytes)
{
    Reader r(bytes);
    const QVariant method = r.readValue(0);
    if (method.typeId() != QMetaType::QString)
        throw CodecError(QStringLiteral("method call without a method name"));
    // The arguments value is required even when null; if it is absent, readValue() throws.
    MethodCall call{method.toString(), r.readValue(0)};
    if (!r.atEnd())
        throw CodecError(QStringLiteral("trailing bytes after the method call"));
    return call;
}

// The first byte is the envelope: 0 for success, 1 for error. It counts towards alignment, so a
// double result has its tag at offset 1, six zeros, and its bits at 8.
QByteArray encodeResult(const MethodResult &result)
{
    QByteArray out;
    switch (result.kind) {
    case MethodResult::Kind::NotImplemented: return out;
    case MethodResult::Kind::Success:
        out.append(char(0));
        writeValue(out, result.value, 0);
        return out;
    case MethodResult::Kind::Error:
        out.append(char(1));
        writeValue(out, result.errorCode, 0);
        // A null message travels as Null, while an empty but non-null one travels as a String of
        // length 0.
        writeValue(out, result.errorMessage.isNull() ? QVariant() : QVariant(result.errorMessage), 0);
        writeValue(out, result.errorDetails, 0);
        return out;
    }
    return out;
}

MethodResult decodeResult(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return MethodResult::notImplemented();
    // Starts after the envelope byte but keeps the whole array, so that offsets match those of
    // encodeResult().
    Reader body(bytes, 1);
    MethodResult result;
    switch (quint8(bytes[0])) {
    case 0:
        result = MethodResult::success(body.readValue(0));
        break;
    case 1: {
        const QVariant code = body.readValue(0);
        const QVariant message = body.readValue(0);
        const QVariant details = body.readValue(0);
        result = MethodResult::error(code.toString(), message.toString(), details);
        break;
    }
    default: throw CodecError(QStringLiteral("unknown reply envelope"));
    }
    if (!body.atEnd())
        throw CodecError(QStringLiteral("trailing bytes after the reply"));
    return result;
}

} // namespace StandardMethodCodec
