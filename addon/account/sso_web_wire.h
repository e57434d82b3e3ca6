#pragma once

// What the sign-in page's web program (lettra-sso-web) and the add-on say to each other: one
// JSON object per line, reports on the program's standard output, commands on its standard
// input. The program ends when its standard input closes.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavrin {

struct SsoWebReport {
    enum class Kind {
        // The program's window exists: `windowId` (shown on its own, or waiting for "show").
        window,
        // The engine reported the first page (a navigation, a load started or stopped).
        started,
        // Load progress, `value` 0.0 to 1.0.
        progress,
        // The provider sent the redirect: `url`.
        redirect,
        // A load error of the provider's page, in words for the log: `text`.
        error,
        // A line for the client's debug log: `text`.
        log,
        // The engine cannot show pages: `text` says why.
        failed,
        // The provider's page's own title: `text`.
        title,
        // The person closed the program's window, or pressed Esc in it.
        closed,
        // The address of the page the main frame shows now: `url`.
        address,
    };
    Kind kind = Kind::log;
    QString text;
    QUrl url;
    double value = 0;
    quint64 windowId = 0;
};

// Reports and commands longer than this are not read.
constexpr qsizetype kSsoWebLineLimit = 64 * 1024;

// The report as one line, its newline included.
QByteArray writeSsoWebReport(const SsoWebReport &report);
// One line of the program's output (without its newline); none when it is not a report.
std::optional<SsoWebReport> readSsoWebReport(const QByteArray &line);

struct SsoWebCommand {
    enum class Kind {
        // Embedded: the window was taken into the sign-in page; show it now.
        show,
        // Test programs only: type `text`, or press the key named `text` ("Tab", "Return").
        type,
        key,
    };
    Kind kind = Kind::show;
    QString text;
};

QByteArray writeSsoWebCommand(const SsoWebCommand &command);
std::optional<SsoWebCommand> readSsoWebCommand(const QByteArray &line);

} // namespace tavrin
