#pragma once

#include "core/model/mail_folder.h"
#include "core/model/mail_ref.h"
#include "features/compose/compose_mode.h"

#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>
#include <utility>

// Every location of the application is built and read here; no other code writes location
// texts by hand. A location is a path with optional query keys ("/mail/all?folder=send").
// Query values are percent-encoded as URI query components; a location without keys has no
// "?". Keys are written in the order the builders list them.

// A location split into its path and query. The path is kept as written; query values are
// read fully decoded.
struct Location {
    QString path;
    QUrlQuery query;

    static Location parse(const QString &location);

    // The path's non-empty segments ("/mail/p1/42" → mail, p1, 42).
    QStringList segments() const;
    bool has(const QString &key) const { return query.hasQueryItem(key); }
    // The decoded value of the first `key`; none when the key is absent.
    std::optional<QString> value(const QString &key) const;
    // The value, or the empty text when absent.
    QString text(const QString &key) const { return value(key).value_or(QString()); }
};

// Builds "path?k1=v1&k2=v2" from the pairs in order; the plain path without pairs.
QString locationOf(const QString &path, const QList<std::pair<QString, QString>> &query);

struct MailLocationOptions {
    std::optional<qint64> accountId;  // written when given, 0 included
    std::optional<MailFolder> folder; // written when given and not receive
    qint64 selectedEmailId = 0;       // written as "sel" when above 0
    bool unreadOnly = false;          // "unread" = "1"
};

struct ComposeLocationOptions {
    qint64 accountId = 0; // each written when above 0
    qint64 draftId = 0;
    qint64 emailId = 0;
    std::optional<ComposeMode> mode; // written when given and not blank
};

// Builders and parsers of the application's locations. No side effects.
struct Routes {
    static inline const QString home = QStringLiteral("/home");
    static inline const QString mailAll = QStringLiteral("/mail/all");
    static inline const QString starred = QStringLiteral("/starred");
    static inline const QString outbox = QStringLiteral("/outbox");
    static inline const QString drafts = QStringLiteral("/drafts");
    static inline const QString compose = QStringLiteral("/compose");
    static inline const QString attachmentCache = QStringLiteral("/attachment-cache");
    static inline const QString settings = QStringLiteral("/settings");
    static inline const QString syncStatus = QStringLiteral("/sync");
    static inline const QString startupFailure = QStringLiteral("/startup-failure");
    static inline const QString setup = QStringLiteral("/setup");

    // "/mail/<profile id>" with "account", "folder", "sel", "unread" as given.
    static QString mailOf(const QString &profileId, const MailLocationOptions &options = {});
    // "/compose" with "profile" (when not empty), "account", "draft", "email", "mode".
    static QString composeOf(const QString &profileId, const ComposeLocationOptions &options = {});
    // "/outbox?sel=<id>", or "/outbox" for an id of 0 or less.
    static QString outboxWith(qint64 entryId);
    static QString outboxDetailOf(qint64 entryId);
    // "/login/<profile id>".
    static QString loginOf(const QString &profileId);

    // None for an absent or empty text or "all"; else the text.
    static std::optional<QString> parseProfileId(const std::optional<QString> &text);
    // None for an absent or empty text, a text that is not an integer, or a negative one.
    static std::optional<qint64> parseAccountId(const std::optional<QString> &text);
};

// The detail location of one mail opened from a list: "/starred/<id>?profile=…" for the
// starred folder, else "/mail/<list segment>/<id>" with "profile" (only for the "all" list),
// "account", "folder", "unread".
struct DetailRouteOptions {
    std::optional<qint64> accountId;
    bool unreadOnly = false;
};
QString detailRouteOf(qint64 mailId, MailFolder folder, const QString &listProfileSegment, const QString &profileId,
                      const DetailRouteOptions &options = {});

// A list location with a mail selected in its detail pane: the list path with "sel",
// "profile", "folder" (when given and not receive) and "unread".
struct PaneSelectionOptions {
    std::optional<MailFolder> folder;
    bool unreadOnly = false;
};
QString paneSelectionOf(qint64 mailId, const QString &profileId, const QString &listPath,
                        const PaneSelectionOptions &options = {});
// The selected mail, or none when the id is below 1 or the profile absent or empty.
std::optional<MailRef> paneSelectionOfRoute(qint64 selectedId, const std::optional<QString> &profileId);

// The folder named by the text, receive for anything else.
MailFolder folderOf(const std::optional<QString> &text);
// The compose mode named by the text (case matters), blank for anything else.
ComposeMode composeModeOf(const std::optional<QString> &text);
bool isComposeRoute(const QString &location);
// "draft" as an integer, 0 when absent or not a number.
qint64 composeDraftIdOf(const QString &location);
// "unread" is "1" or "true".
bool unreadOfUri(const Location &location);
// The integer when the text is one and above 0.
std::optional<qint64> positiveOf(const std::optional<QString> &text);
// The integer of the text, 0 when absent or not a number.
qint64 integerOrZero(const std::optional<QString> &text);

// ---- Screen arguments read from a location ----

struct MailListArgs {
    std::optional<QString> profileId; // none for "all"
    std::optional<qint64> accountId;
    MailFolder folder = MailFolder::receive;
    bool unreadOnly = false;          // "unread" is exactly "1"
    std::optional<MailRef> selected;  // pane layout only
    bool operator==(const MailListArgs &) const = default;
};
MailListArgs mailListArgsOf(const QString &location, bool panes);

struct MailDetailArgs {
    QString profileId;
    qint64 mailId = 0;
    bool operator==(const MailDetailArgs &) const = default;
};
// The detail of "/mail/<segment>/<id>" (profile from the segment, else "profile").
MailDetailArgs mailDetailArgsOf(const QString &location);
// The detail of "/starred/<id>" (profile from "profile").
MailDetailArgs starredDetailArgsOf(const QString &location);

// The starred list's selected mail: "sel" with "profile", pane layout only.
std::optional<MailRef> starredSelectedOf(const QString &location, bool panes);
// The outbox entry to preselect: "sel", 0 when absent or not a number.
qint64 outboxPreselectOf(const QString &location);
// "/outbox/<id>": the id, 0 when not a number.
qint64 outboxEntryIdOf(const QString &location);
// "/login/<id>": the id.
QString loginProfileIdOf(const QString &location);

struct ComposeRouteArgs {
    ComposeMode mode = ComposeMode::blank;
    QString profileId;
    qint64 accountId = 0;
    qint64 draftId = 0;
    qint64 emailId = 0;
    std::optional<QString> from; // where to return when the page is left
    // "compose:<draft>:<email>:<mode>" from the raw values: a change of any of the three opens
    // a new compose page; "from" plays no part.
    QString pageIdentity;
    bool operator==(const ComposeRouteArgs &) const = default;
};
ComposeRouteArgs composeArgsOf(const QString &location);
