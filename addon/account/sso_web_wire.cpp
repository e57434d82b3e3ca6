/*
 * Turns reports and commands into single lines of JSON and back. The writers and the readers share
 * two name tables, so a kind is spelt alike on both sides. A line is first checked as a whole
 * (length, JSON, an object at the top), then its kind is looked up, and then only the members that
 * kind needs are read. A reader gives up at the first thing that does not fit, so its caller gets
 * a complete report or command, or none.
 */
#include "account/sso_web_wire.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <utility>

namespace tavrin {
namespace {

using ReportName = std::pair<SsoWebReport::Kind, const char *>;
// Each kind needs a row here: without one the writer would leave out "event", and the reader would
// turn the line down.
constexpr std::array<ReportName, 10> kReportNames{{
    {SsoWebReport::Kind::window, "window"},
    {SsoWebReport::Kind::started, "started"},
    {SsoWebReport::Kind::progress, "progress"},
    {SsoWebReport::Kind::redirect, "redirect"},
    {SsoWebReport::Kind::error, "error"},
    {SsoWebReport::Kind::log, "log"},
    {SsoWebReport::Kind::failed, "failed"},
    {SsoWebReport::Kind::title, "title"},
    {SsoWebReport::Kind::closed, "closed"},
    {SsoWebReport::Kind::address, "address"},
}};

using CommandName = std::pair<SsoWebCommand::Kind, const char *>;
constexpr std::array<CommandName, 3> kCommandNames{{
    {SsoWebCommand::Kind::show, "show"},
    {SsoWebCommand::Kind::type, "type"},
    {SsoWebCommand::Kind::key, "key"},
}};

QByteArray line(const QJsonObject &object)
{
    // Compact JSON has no line breaks of its own, and a newline inside a text is written as an
    // escape, so the one added here is the only one and marks the end.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> object(const QByteArray &line)
{
    // Counted in bytes and checked before parsing: a line of 65536 bytes is still read, one of
    // 65537 is not.
    if (line.size() > kSsoWebLineLimit)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A text member, required.
std::optional<QString> text(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QByteArray writeSsoWebReport(const SsoWebReport &report)
{
    QJsonObject object;
    for (const auto &[kind, name] : kReportNames) {
        if (kind == report.kind)
            object.insert(QStringLiteral("event"), QLatin1String(name));
    }
    switch (report.kind) {
    case SsoWebReport::Kind::window:
        // Written as text, because a JSON number is commonly read as a double, which holds whole
        // numbers exactly only up to 2^53, while the id has 64 bits.
        object.insert(QStringLiteral("id"), QString::number(report.windowId));
        break;
    case SsoWebReport::Kind::progress:
        object.insert(QStringLiteral("value"), report.value);
        break;
    case SsoWebReport::Kind::redirect:
    case SsoWebReport::Kind::address:
        object.insert(QStringLiteral("url"), report.url.toString(QUrl::FullyEncoded));
        break;
    case SsoWebReport::Kind::error:
    case SsoWebReport::Kind::log:
    case SsoWebReport::Kind::failed:
    case SsoWebReport::Kind::title:
        object.insert(QStringLiteral("text"), report.text);
        break;
    case SsoWebReport::Kind::started:
    case SsoWebReport::Kind::closed:
        break;
    }
    return line(object);
}

std::optional<SsoWebReport> readSsoWebReport(const QByteArray &line)
{
    const std::optional<QJsonObject> read = object(line);
    if (!read)
        return std::nullopt;
    const std::optional<QString> event = text(*read, "event");
    if (!event)
        return std::nullopt;
    SsoWebReport report;
    bool known = false;
    for (const auto &[kind, name] : kReportNames) {
        if (*event == QLatin1String(name)) {
            report.kind = kind;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    switch (report.kind) {
    case SsoWebReport::Kind::window: {
        const std::optional<QString> id = text(*read, "id");
        // Stays false when the member is missing, so the one test below covers a missing id, one
        // that is no number and one too large for 64 bits. Zero is refused too, as it is what a
        // report without a window holds.
        bool ok = false;
        report.windowId = id ? id->toULongLong(&ok) : 0;
        if (!ok || report.windowId == 0)
            return std::nullopt;
        break;
    }
    case SsoWebReport::Kind::progress: {
        const QJsonValue value = read->value(QStringLiteral("value"));
        // Qt writes a number that is not finite as null, which isDouble() turns down here.
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return std::nullopt;
        report.value = value.toDouble();
        break;
    }
    case SsoWebReport::Kind::redirect:
    case SsoWebReport::Kind::address: {
        const std::optional<QString> url = text(*read, "url");
        if (!url)
            return std::nullopt;
        report.url = QUrl(*url, QUrl::StrictMode);
        // An empty text gives an invalid address, so it is refused along with malformed ones.
        if (!report.url.isValid())
            return std::nullopt;
        break;
    }
    case SsoWebReport::Kind::error:
    case SsoWebReport::Kind::log:
    case SsoWebReport::Kind::failed:
    case SsoWebReport::Kind::title: {
        const std::optional<QString> said = text(*read, "text");
        if (!said)
            return std::nullopt;
        report.text = *said;
        break;
    }
    case SsoWebReport::Kind::started:
    case SsoWebReport::Kind::closed:
        break;
    }
    return report;
}

QByteArray writeSsoWebCommand(const SsoWebCommand &command)
{
    QJsonObject object;
    for (const auto &[kind, name] : kCommandNames) {
        if (kind == command.kind)
            object.insert(QStringLiteral("command"), QLatin1String(name));
    }
    // "show" needs nothing but its name, and the reader asks for "text" under the same condition.
    if (command.kind != SsoWebCommand::Kind::show)
        object.insert(QStringLiteral("text"), command.text);
    return line(object);
}

std::optional<SsoWebCommand> readSsoWebCommand(const QByteArray &line)
{
    const std::optional<QJsonObject> read = object(line);
    if (!read)
        return std::nullopt;
    const std::optional<QString> name = text(*read, "command");
    if (!name)
        return std::nullopt;
    for (const auto &[kind, known] : kCommandNames) {
        if (*name != QLatin1String(known))
            continue;
        SsoWebCommand command{kind, {}};
        if (kind != SsoWebCommand::Kind::show) {
            const std::optional<QString> said = text(*read, "text");
            if (!said)
                return std::nullopt;
            command.text = *said;
        }
        return command;
    }
    return std::nullopt;
}

} // namespace tavrin
