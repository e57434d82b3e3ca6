/*
 * Builds a ZIP archive in memory from a list of entries. The add methods queue entries in call
 * order, and nothing is laid out until finish() walks that list. For each entry it writes a local
 * header and payload to the output and a matching record to a separate central directory, which is
 * appended after the last payload. An entry may carry its own size and checksum, so the headers
 * can state values that differ from the data.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Little-endian, low half first: 0x04034b50 goes out as the bytes 50 4b 03 04.
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

quint32 crcOf(const QByteArray &data)
{
    return quint32(crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

} // namespace

ZipWriter &ZipWriter::add(const QByteArray &name, const QByteArray &data)
{
    return add(Entry{name, data});
}

ZipWriter &ZipWriter::addDeflated(const QByteArray &name, const QByteArray &data)
{
    Entry e{name, data};
    e.deflate = true;
    return add(e);
}

ZipWriter &ZipWriter::addDirectory(const QByteArray &name)
{
    Entry e{name};
    e.directory = true;
    return add(e);
}

ZipWriter &ZipWriter::add(Entry entry)
{
    _entries.append(std::move(entry));
    return *this;
}

// The negative window bits make zlib emit a bare deflate stream without its own header and
// trailer, which is the form ZIP method 8 holds.
QByteArray ZipWriter::deflateRaw(const QByteArray &data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Sized to zlib's upper bound so that one Z_FINISH call can take the whole input; the resize
    // below trims it to the bytes produced.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Compresses `count` zero bytes by feeding the same 1 MiB block again and again, so the
// uncompressed data never exists as a whole. A count of 2621440 takes two full blocks and then
// 524288 bytes with Z_FINISH. With 0 the loop still runs once, which gives a valid empty stream.
ZipWriter::Entry ZipWriter::zeros(const QByteArray &name, qint64 count)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const QByteArray block(1 << 20, '\0');
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    quint32 crc = quint32(crc32(0L, Z_NULL, 0));
    qint64 left = count;
    do {
        const qint64 n = std::min<qint64>(left, block.size());
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(block.constData()), uInt(n)));
        left -= n;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        z.avail_in = uInt(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean more output is pending, so the call repeats until
        // some room is left.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    Entry e{name, out};
    // finish() sees only compressed bytes here, so the original size and checksum must travel with
    // the entry.
    e.precompressed = true;
    e.realSize = count;
    e.realCrc = crc;
    return e;
}

QByteArray ZipWriter::finish() const
{
    QByteArray out;
    QByteArray central;
    for (const Entry &e : _entries) {
        QByteArray payload = e.data;
        quint32 realSize = quint32(e.data.size());
        quint32 crc = e.directory ? 0 : crcOf(e.data);
        quint16 method = 0;
        // Tested before `deflate`, so data that is already compressed is not compressed again.
        if (e.precompressed) {
            realSize = quint32(e.realSize);
            crc = e.realCrc;
            method = 8;
        } else if (e.deflate) {
            payload = deflateRaw(e.data);
            method = 8;
        }
        // Replaces only the uncompressed size; the compressed size fields still give the payload's
        // real length.
        const quint32 size = e.declaredSize.value_or(realSize);
        if (e.crc)
            crc = *e.crc;
        // Taken before the local header is appended, since the central record must point at its
        // start. After a first stored entry "a" of 5 bytes, the next offset is 30 + 1 + 5 = 36.
        const quint32 offset = quint32(out.size());
        const quint16 flags = 0x0800; // names in UTF-8

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);      // time
        put16(out, 0x21);   // date 1980-01-01
        put32(out, crc);
        put32(out, quint32(payload.size()));
        put32(out, size);
        put16(out, quint32(e.name.size()));
        put16(out, 0);
        out.append(e.name);
        out.append(payload);

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, quint32(payload.size()));
        put32(central, size);
        put16(central, quint32(e.name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, e.directory ? 0x10 : 0);
        put32(central, offset);
        central.append(e.name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(_entries.size()));
    put16(out, quint32(_entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}
