#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// A small ZIP writer for fixtures of hostile and ordinary archives: raw local and central
// headers, stored or deflated entries, and switches to lie about sizes, checksums and names.
// Both headers of an entry always carry the same values, so the archive stays consistent
// while it lies.
class ZipWriter {
public:
    struct Entry {
        QByteArray name;              // written as is (may hold backslashes, "..", NUL)
        QByteArray data;              // the bytes written (already compressed when `precompressed`)
        bool deflate = false;         // compress `data` with raw deflate
        bool precompressed = false;   // `data` is raw deflate output of `realSize` bytes, `realCrc`
        qint64 realSize = 0;
        quint32 realCrc = 0;
        std::optional<quint32> declaredSize; // the uncompressed size to declare instead of the real one
        std::optional<quint32> crc;          // the checksum to write instead of the real one
        bool directory = false;
    };

    ZipWriter &add(const QByteArray &name, const QByteArray &data);
    ZipWriter &addDeflated(const QByteArray &name, const QByteArray &data);
    ZipWriter &addDirectory(const QByteArray &name);
    ZipWriter &add(Entry entry);
    QByteArray finish() const;

    static QByteArray deflateRaw(const QByteArray &data);
    // `count` zero bytes deflated without holding them; sets the entry's real size and CRC.
    static Entry zeros(const QByteArray &name, qint64 count);

private:
    QList<Entry> _entries;
};
