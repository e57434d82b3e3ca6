#pragma once

#include <QString>

#include <atomic>
#include <optional>
#include <utility>
#include <variant>

// Why an office reader could not read a document. The viewers map each kind to one fixed
// message; the detail is for logs and tests only.
enum class ParseFailure {
    notAPackage, // empty, or does not begin like a ZIP archive
    malformed,   // the archive, a part or its XML cannot be read, or the archive holds no file
    missingPart, // a part or element the reader needs is absent
    tooLarge,    // a size, count, ratio or nesting limit is exceeded
};

// Shared by an office reader running on a worker and the page waiting for it: the page raises
// `cancelled` when it no longer wants the result (the reader gives up at its next part or
// inflated chunk, failing `malformed` with the detail "cancelled"); the reader counts the
// bytes it inflated, the measure of its work.
struct OfficeReadControl {
    std::atomic_bool cancelled{false};
    std::atomic<qint64> bytesInflated{0};

    static inline const QString cancelledDetail = QStringLiteral("cancelled");
};

struct ParseFailed {
    ParseFailure failure;
    std::optional<QString> detail;
};

// The outcome of every office reader step: the value, or a failure kind with an optional
// detail (a part name or a component's message). A step that receives a failure of another
// value type passes it on unchanged: `return other.failed();`.
template<typename T>
class ParseResult {
public:
    ParseResult(ParseFailed failed) : _v(std::move(failed)) {}

    static ParseResult ok(T value) { return ParseResult(std::in_place_index<0>, std::move(value)); }
    static ParseResult fail(ParseFailure failure, std::optional<QString> detail = std::nullopt)
    {
        return ParseResult(ParseFailed{failure, std::move(detail)});
    }

    bool isOk() const { return _v.index() == 0; }
    const T &value() const { return std::get<0>(_v); }
    T &value() { return std::get<0>(_v); }
    T takeValue() { return std::move(std::get<0>(_v)); }
    const ParseFailed &failed() const { return std::get<1>(_v); }
    ParseFailure failure() const { return failed().failure; }
    const std::optional<QString> &detail() const { return failed().detail; }

private:
    template<typename... A>
    explicit ParseResult(std::in_place_index_t<0> tag, A &&...args) : _v(tag, std::forward<A>(args)...)
    {
    }

    std::variant<T, ParseFailed> _v;
};
