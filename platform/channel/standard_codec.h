#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <stdexcept>

// Values that cross a method channel: null (invalid QVariant), bool, integer (qint64),
// double, text (QString), bytes (QByteArray), list (QVariantList) and map with text keys
// (QVariantMap). Anything else is refused with a CodecError.
class CodecError : public std::runtime_error {
public:
    explicit CodecError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The standard message codec: a type byte, then the value, little-endian, lengths as
// variable-size integers. Integers that fit 32 bits travel as int32, others as int64.
namespace StandardCodec {
QByteArray encode(const QVariant &value);
QVariant decode(const QByteArray &bytes);
bool isEncodable(const QVariant &value, QString *why = nullptr);
} // namespace StandardCodec

struct MethodCall {
    QString method;
    QVariant arguments;

    // The arguments as a map; null or a non-map gives an empty map.
    QVariantMap argumentMap() const { return arguments.toMap(); }
    bool hasMapArgument() const { return arguments.typeId() == QMetaType::QVariantMap; }
};

// One reply: success with a value, error (code, message, details), or not implemented.
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::Success;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodResult success(QVariant value = {}) { return {Kind::Success, std::move(value), {}, {}, {}}; }
    static MethodResult error(QString code, QString message = {}, QVariant details = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented() { return {Kind::NotImplemented, {}, {}, {}, {}}; }
};

namespace StandardMethodCodec {
QByteArray encodeMethodCall(const MethodCall &call);
MethodCall decodeMethodCall(const QByteArray &bytes);
// An empty envelope means "not implemented".
QByteArray encodeResult(const MethodResult &result);
MethodResult decodeResult(const QByteArray &bytes);
} // namespace StandardMethodCodec
