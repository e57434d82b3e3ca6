/*
 * Runs a fixed list of requests against one instance and records for each its status, time, error
 * and a shortened body, ready for display. runSelfCheck builds one client for the whole run and
 * awaits the probes one after another; runProbe reads a body up to a size limit, decodes it, trims
 * it and turns failures into an error text. ProbeResult then derives its verdict and texts from
 * those stored fields, so no request is repeated for display.
 */
#include "features/settings/self_check.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/http/tolvo_exception.h"
#include "platform/json/ordered_json_reader.h"

#include <QElapsedTimer>

namespace {
// The two pointers refer to string literals, so copies of a probe stay valid across waits. The
// label is only shown and may differ from the path, as "email/list?full=1" does.
struct Probe {
    const char *label;
    const char *path;
    TolvoQuery query;
};

QList<Probe> probes()
{
    return {
        {"setting/websiteConfig", "/setting/websiteConfig", {}},
        {"my/loginUserInfo", "/my/loginUserInfo", {}},
        {"account/list", "/account/list", {{QStringLiteral("size"), 1}}},
        {"email/list?full=1",
         "/email/list",
         {{QStringLiteral("accountId"), 0},
          {QStringLiteral("type"), 0},
          {QStringLiteral("size"), 1},
          {QStringLiteral("full"), 1},
          {QStringLiteral("allReceive"), 1}}},
        {"email/latest",
         "/email/latest",
         {{QStringLiteral("emailId"), 0}, {QStringLiteral("accountId"), 0}, {QStringLiteral("allReceive"), 1}}},
        {"star/list", "/star/list", {{QStringLiteral("size"), 1}, {QStringLiteral("full"), 0}}},
    };
}

// The body as the server sent it: JSON (members in their order) when the response declares
// JSON and reads as such, else text; a body cut at the limit is text.
std::optional<OrderedJson> decodeBody(const QByteArray &bytes, bool cut, const QString &contentType)
{
    // No body is not an error: a 200 without content still succeeds, and detailText shows a
    // placeholder for it.
    if (bytes.isEmpty())
        return std::nullopt;
    // A cut body is no longer complete JSON, so it is not given to the parser.
    if (!cut && isJsonContentType(contentType))
        return readOrderedJson(bytes);
    return OrderedJson(QString::fromUtf8(bytes));
}

// The client is taken by reference and must outlive the task; the probe and timer are copies.
// Failures end up in the result, so one failing probe does not stop those after it.
QCoro::Task<ProbeResult> runProbe(Tolvo &client, Probe probe, QElapsedTimer timer)
{
    ProbeResult result;
    result.label = QString::fromLatin1(probe.label);
    // Started before sending and read after the last chunk or the failure, so the time covers the
    // body as well as the headers.
    timer.start();
    try {
        TolvoRequest request;
        request.path = QString::fromLatin1(probe.path);
        request.query = probe.query;
        auto sending = client.send(request);
        TolvoResponse response = co_await sending;
        QByteArray bytes;
        bool cut = false;
        if (response.stream) {
            for (;;) {
                auto reading = response.stream->next();
                const std::optional<QByteArray> chunk = co_await reading;
                if (!chunk)
                    break;
                bytes += *chunk;
                // Bounds the memory a large answer can take. A body of exactly the limit stays
                // whole; one byte more is cut off and marks the body as cut, and reading stops
                // there.
                if (bytes.size() > SelfCheck::maxBodyBytes) {
                    bytes.truncate(SelfCheck::maxBodyBytes);
                    cut = true;
                    break;
                }
            }
        }
        result.status = response.statusCode;
        const std::optional<OrderedJson> body = decodeBody(bytes, cut, response.contentType());
        if (body)
            result.body = SelfCheck::trimmed(*body);
    } catch (const TolvoException &e) {
        result.error = e.toString();
    } catch (const JsonParseError &e) {
        result.error = e.message();
    } catch (...) {
        result.error = describeCurrentError();
    }
    // A failure while decoding comes after the status was stored. Clearing it keeps the rule that
    // a result has an error or a status, not both, so such a probe shows "HTTP -".
    if (result.error)
        result.status.reset();
    result.elapsedMs = timer.elapsed();
    co_return result;
}
} // namespace

std::optional<qint64> ProbeResult::envelopeCode() const
{
    if (!body || !body->asObject())
        return std::nullopt;
    // The first member named "code" decides, as a whole number or as text: 200 and " 200 " both
    // give 200. Any other value ends the search with none.
    for (const auto &[key, value] : *body->asObject()) {
        if (key != QLatin1String("code"))
            continue;
        if (const auto whole = value.asInteger())
            return whole;
        if (const QString *text = value.asString()) {
            bool ok = false;
            const qint64 parsed = text->trimmed().toLongLong(&ok);
            if (ok)
                return parsed;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool ProbeResult::succeeded() const
{
    const auto code = envelopeCode();
    // Both levels must agree: HTTP 200 with code 401 fails, while HTTP 200 without a readable code
    // passes. An empty status does not equal 200.
    return !error && status == 200 && (!code || *code == 200);
}

QString ProbeResult::subtitle() const
{
    // Builds a line such as "HTTP 200 · code=200 · 35ms"; the code part is left out when the body
    // has none.
    QString text = QStringLiteral("HTTP ") + (status ? QString::number(*status) : QStringLiteral("-"));
    if (const auto code = envelopeCode())
        text += QStringLiteral(" · code=") + QString::number(*code);
    text += QStringLiteral(" · ") + QString::number(elapsedMs) + QStringLiteral("ms");
    if (error)
        text += QStringLiteral(" · ") + *error;
    return text;
}

QString ProbeResult::detailText() const
{
    if (body)
        return SelfCheck::prettyJson(*body);
    if (error)
        return *error;
    return QStringLiteral("（无响应体）");
}

namespace SelfCheck {

OrderedJson trimmed(const OrderedJson &body)
{
    // Only the outermost level is shortened; a long list inside an object stays whole. A list of 3
    // becomes its first entry and a note with the total 3, a list of 1 stays as it is.
    if (const auto *list = body.asArray()) {
        OrderedJson::Array shown;
        if (!list->empty())
            shown.push_back(list->front());
        if (list->size() > 1)
            shown.emplace_back(QStringLiteral("…（共 %1 条）").arg(list->size()));
        return OrderedJson(std::move(shown));
    }
    if (const auto *object = body.asObject()) {
        // 24 members are still shown in full; an object of 30 keeps its first 24, in order, and
        // gains a note with the total 30.
        if (object->size() <= 24)
            return body;
        OrderedJson::Object shown(object->begin(), object->begin() + 24);
        shown.emplace_back(QStringLiteral("…"), OrderedJson(QStringLiteral("共 %1 个字段").arg(object->size())));
        return OrderedJson(std::move(shown));
    }
    return body;
}

QString prettyJson(const OrderedJson &value, int depth)
{
    // Members are indented one step deeper than the closing bracket: at depth 1 they get 4 blanks
    // and the bracket 2.
    const QString inner(2 * (depth + 1), QLatin1Char(' '));
    const QString outer(2 * depth, QLatin1Char(' '));
    if (const auto *object = value.asObject()) {
        if (object->empty())
            return QStringLiteral("{}");
        QString text = QStringLiteral("{\n");
        for (std::size_t i = 0; i < object->size(); ++i) {
            const auto &[key, member] = (*object)[i];
            // The value starts on the key's line, so only its further lines need the indentation
            // that depth + 1 gives them.
            text += inner + QLatin1Char('"') + key + QStringLiteral("\": ") + prettyJson(member, depth + 1);
            text += (i + 1 < object->size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        }
        return text + outer + QLatin1Char('}');
    }
    if (const auto *list = value.asArray()) {
        if (list->empty())
            return QStringLiteral("[]");
        QString text = QStringLiteral("[\n");
        for (std::size_t i = 0; i < list->size(); ++i) {
            text += inner + prettyJson((*list)[i], depth + 1);
            text += (i + 1 < list->size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        }
        return text + outer + QLatin1Char(']');
    }
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isNumberOrBool())
        return QString::fromUtf8(value.toJson());
    QString text = value.asString() ? *value.asString() : QString::fromUtf8(value.toJson());
    // Shortened before the quotes are escaped, so the 400 and the noted total count the text's own
    // characters, and no escape is split. A text of 1000 keeps 400 and notes 1000.
    if (text.size() > 400)
        text = text.left(400) + QStringLiteral("…（%1 字符）").arg(text.size());
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace SelfCheck

QCoro::Task<QList<ProbeResult>> runSelfCheck(Profile profile, std::optional<QString> token, Clock *clock)
{
    TolvoOptions options;
    options.baseAddress = profile.baseUrl;
    options.connectTimeoutMs = SelfCheck::connectTimeoutMs;
    options.receiveTimeoutMs = SelfCheck::receiveTimeoutMs;
    // Lets runProbe take the body in chunks and stop at its limit.
    options.responseType = TolvoResponseType::Stream;
    // A redirect is shown with its own status instead of that of its target.
    options.redirects.follow = false;
    // Every status is accepted, so an answer such as 404 is reported as a status and not as a
    // failed request.
    options.acceptStatus = [](int) { return true; };
    options.headers.set(QStringLiteral("User-Agent"), QStringLiteral("orvale-client"));
    // Without a token the probes still run, just without the header. The token is sent as stored,
    // with no scheme word before it.
    if (token && !token->isEmpty())
        options.headers.set(QStringLiteral("Authorization"), *token);
    options.clock = clock;
    auto client = std::make_shared<Tolvo>(options);
    QList<ProbeResult> results;
    for (const Probe &probe : probes()) {
        // Each probe is awaited before the next starts, so the times do not overlap and the
        // results keep the order of the list. The timer is handed over unstarted.
        auto running = runProbe(*client, probe, QElapsedTimer());
        results.append(co_await running);
    }
    client->close();
    co_return results;
}
