/*
 * Writes and reads the application's locations. The builders put typed values into a path and
 * query, leaving out defaults, and the readers fill the same defaults back in, so both sides must
 * agree on key names and on what an absent value means. Parsing splits path from query first, then
 * the page-specific readers pick segments and query values out of the result. Malformed numbers
 * are treated as absent.
 */
#include "features/shell/routes.h"

#include <QUrl>

namespace {

// Encodes delimiters inside a value too: "a&b" becomes "a%26b" and cannot split the query.
QString encodeComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Empty text, text that is not a whole number and values beyond 64 bits all give none. The sign is
// not checked here; parseAccountId and positiveOf set their own lower bounds.
std::optional<qint64> integerOf(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A missing segment reads as empty text, which the callers' parsers treat as absent. Index 0 is
// the page's head, such as "mail".
QString segmentAt(const Location &location, int index)
{
    const QStringList segments = location.segments();
    return index < segments.size() ? segments.at(index) : QString();
}

} // namespace

// The fragment goes first, so a "?" behind "#" does not start a query: "/outbox#a?sel=3" has the
// path "/outbox" and no query.
Location Location::parse(const QString &location)
{
    QString rest = location;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    Location result;
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    result.path = question >= 0 ? rest.left(question) : rest;
    if (question >= 0)
        result.query = QUrlQuery(rest.mid(question + 1));
    return result;
}

// Empty parts are skipped, so doubled or trailing slashes do not count: "/mail//p1/" has the
// segments "mail" and "p1".
QStringList Location::segments() const
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Keeps an absent key (none) apart from a key with empty text. Decoding undoes encodeComponent;
// for a repeated key the first value counts.
std::optional<QString> Location::value(const QString &key) const
{
    if (!query.hasQueryItem(key))
        return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// Query items keep the order given, so equal options yield equal text. The path is taken as it is;
// only keys and values are encoded.
QString locationOf(const QString &path, const QList<std::pair<QString, QString>> &query)
{
    if (query.isEmpty())
        return path;
    QUrlQuery encoded;
    for (const auto &[key, value] : query)
        encoded.addQueryItem(encodeComponent(key), encodeComponent(value));
    return path + QLatin1Char('?') + encoded.toString(QUrl::FullyEncoded);
}

// Account 0 is written when set, since parseAccountId accepts it, whereas a selection of 0 means
// none. Account 0 with selection 42 gives "/mail/p1?account=0&sel=42".
QString Routes::mailOf(const QString &profileId, const MailLocationOptions &options)
{
    QList<std::pair<QString, QString>> query;
    if (options.accountId)
        query.append({QStringLiteral("account"), QString::number(*options.accountId)});
    // The receive folder is left out because folderOf reads an absent folder as receive.
    if (options.folder && *options.folder != MailFolder::receive)
        query.append({QStringLiteral("folder"), enumName(*options.folder)});
    if (options.selectedEmailId > 0)
        query.append({QStringLiteral("sel"), QString::number(options.selectedEmailId)});
    if (options.unreadOnly)
        query.append({QStringLiteral("unread"), QStringLiteral("1")});
    return locationOf(QStringLiteral("/mail/") + profileId, query);
}

// Here 0 stands for "not given" for account, draft and email alike, matching composeArgsOf, which
// reads an absent number as 0.
QString Routes::composeOf(const QString &profileId, const ComposeLocationOptions &options)
{
    QList<std::pair<QString, QString>> query;
    if (!profileId.isEmpty())
        query.append({QStringLiteral("profile"), profileId});
    if (options.accountId > 0)
        query.append({QStringLiteral("account"), QString::number(options.accountId)});
    if (options.draftId > 0)
        query.append({QStringLiteral("draft"), QString::number(options.draftId)});
    if (options.emailId > 0)
        query.append({QStringLiteral("email"), QString::number(options.emailId)});
    // Blank is what composeModeOf returns for an absent mode, so it needs no query item.
    if (options.mode && *options.mode != ComposeMode::blank)
        query.append({QStringLiteral("mode"), enumName(*options.mode)});
    return locationOf(compose, query);
}

// An id of 0 or less falls back to the plain list instead of writing a selection that cannot
// exist.
QString Routes::outboxWith(qint64 entryId)
{
    if (entryId <= 0)
        return outbox;
    return locationOf(outbox, {{QStringLiteral("sel"), QString::number(entryId)}});
}

QString Routes::outboxDetailOf(qint64 entryId)
{
    return outbox + QLatin1Char('/') + QString::number(entryId);
}

QString Routes::loginOf(const QString &profileId)
{
    return QStringLiteral("/login/") + profileId;
}

// "all" is reserved for the combined list, so it is no profile id; callers then look for the owner
// in the "profile" query.
std::optional<QString> Routes::parseProfileId(const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || *text == QLatin1String("all"))
        return std::nullopt;
    return text;
}

// Unlike positiveOf this accepts 0: "0" gives 0, while "-1" and "abc" give none.
std::optional<qint64> Routes::parseAccountId(const std::optional<QString> &text)
{
    const auto value = integerOf(text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

// The path keeps the list the mail was opened from, so mail 42 of p1 opened from the combined list
// is "/mail/all/42?profile=p1" and from its own list "/mail/p1/42".
QString detailRouteOf(qint64 mailId, MailFolder folder, const QString &listProfileSegment, const QString &profileId,
                      const DetailRouteOptions &options)
{
    QList<std::pair<QString, QString>> query;
    // Starred mails have their own path, which has no profile segment; the owner is always in the
    // query, and the list segment and account are not used.
    if (folder == MailFolder::starred) {
        query.append({QStringLiteral("profile"), profileId});
        if (options.unreadOnly)
            query.append({QStringLiteral("unread"), QStringLiteral("1")});
        return locationOf(Routes::starred + QLatin1Char('/') + QString::number(mailId), query);
    }
    // A concrete segment already names the owner; only "all" needs the extra item.
    if (listProfileSegment == QLatin1String("all"))
        query.append({QStringLiteral("profile"), profileId});
    if (options.accountId)
        query.append({QStringLiteral("account"), QString::number(*options.accountId)});
    if (folder != MailFolder::receive)
        query.append({QStringLiteral("folder"), enumName(folder)});
    if (options.unreadOnly)
        query.append({QStringLiteral("unread"), QStringLiteral("1")});
    return locationOf(QStringLiteral("/mail/") + listProfileSegment + QLatin1Char('/') + QString::number(mailId), query);
}

// Serves lists whose path does not name the mail's owner, so the profile always goes along with
// "sel": mail 42 of p1 in the starred list with the unread filter gives
// "sel=42&profile=p1&unread=1".
QString paneSelectionOf(qint64 mailId, const QString &profileId, const QString &listPath,
                        const PaneSelectionOptions &options)
{
    QList<std::pair<QString, QString>> query{{QStringLiteral("sel"), QString::number(mailId)},
                                             {QStringLiteral("profile"), profileId}};
    if (options.folder && *options.folder != MailFolder::receive)
        query.append({QStringLiteral("folder"), enumName(*options.folder)});
    if (options.unreadOnly)
        query.append({QStringLiteral("unread"), QStringLiteral("1")});
    return locationOf(listPath, query);
}

// A selection needs both halves, a mail id from 1 upwards and the profile it belongs to; with
// either missing nothing is selected.
std::optional<MailRef> paneSelectionOfRoute(qint64 selectedId, const std::optional<QString> &profileId)
{
    if (selectedId < 1 || !profileId || profileId->isEmpty())
        return std::nullopt;
    return MailRef{*profileId, selectedId};
}

MailFolder folderOf(const std::optional<QString> &text)
{
    return text ? enumParse<MailFolder>(*text) : MailFolder::receive;
}

ComposeMode composeModeOf(const std::optional<QString> &text)
{
    return text ? enumParse<ComposeMode>(*text) : ComposeMode::blank;
}

// Compares the path alone, so the query does not matter, but the text must be exact: a trailing
// slash makes it a different path.
bool isComposeRoute(const QString &location)
{
    return Location::parse(location).path == Routes::compose;
}

// Returns 0 when the location names no draft or the text is no number.
qint64 composeDraftIdOf(const QString &location)
{
    return integerOrZero(Location::parse(location).value(QStringLiteral("draft")));
}

// Accepts both spellings while the builders write only "1", so a folded "unread=true" comes out as
// "unread=1".
bool unreadOfUri(const Location &location)
{
    const QString unread = location.text(QStringLiteral("unread"));
    return unread == QLatin1String("1") || unread == QLatin1String("true");
}

// For ids where 0 or a negative number means nothing: "42" gives 42, "0" and "-5" give none.
std::optional<qint64> positiveOf(const std::optional<QString> &text)
{
    const auto value = integerOf(text);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

// Does not reject negative numbers; callers that need a real id have to test for it, as
// paneSelectionOfRoute does.
qint64 integerOrZero(const std::optional<QString> &text)
{
    return integerOf(text).value_or(0);
}

// The profile is none for the combined list.
MailListArgs mailListArgsOf(const QString &location, bool panes)
{
    const Location parsed = Location::parse(location);
    MailListArgs args;
    args.profileId = Routes::parseProfileId(segmentAt(parsed, 1));
    args.accountId = Routes::parseAccountId(parsed.value(QStringLiteral("account")));
    args.folder = folderOf(parsed.value(QStringLiteral("folder")));
    args.unreadOnly = parsed.text(QStringLiteral("unread")) == QLatin1String("1");
    // Outside the pane layout a "sel" in the location is ignored and the selection stays unset.
    if (panes) {
        // The path segment wins; the "profile" query only helps where the segment is "all", as in
        // "/mail/all?sel=42&profile=p1", which selects mail 42 of p1.
        const auto profile = args.profileId ? args.profileId : parsed.value(QStringLiteral("profile"));
        args.selected = paneSelectionOfRoute(integerOrZero(parsed.value(QStringLiteral("sel"))), profile);
    }
    return args;
}

// Reads both forms detailRouteOf writes: "/mail/p1/42" and "/mail/all/42?profile=p1" give the same
// profile and mail. A missing or malformed mail id becomes 0.
MailDetailArgs mailDetailArgsOf(const QString &location)
{
    const Location parsed = Location::parse(location);
    MailDetailArgs args;
    args.profileId = Routes::parseProfileId(segmentAt(parsed, 1))
                         .value_or(parsed.text(QStringLiteral("profile")));
    args.mailId = integerOrZero(segmentAt(parsed, 2));
    return args;
}

// The mail id is the second segment here, not the third, since starred paths carry no profile.
MailDetailArgs starredDetailArgsOf(const QString &location)
{
    const Location parsed = Location::parse(location);
    return {parsed.text(QStringLiteral("profile")), integerOrZero(segmentAt(parsed, 1))};
}

// The starred path never names a profile, so a "sel" without a "profile" query selects nothing.
std::optional<MailRef> starredSelectedOf(const QString &location, bool panes)
{
    if (!panes)
        return std::nullopt;
    const Location parsed = Location::parse(location);
    return paneSelectionOfRoute(integerOrZero(parsed.value(QStringLiteral("sel"))),
                                parsed.value(QStringLiteral("profile")));
}

qint64 outboxPreselectOf(const QString &location)
{
    return integerOrZero(Location::parse(location).value(QStringLiteral("sel")));
}

qint64 outboxEntryIdOf(const QString &location)
{
    return integerOrZero(segmentAt(Location::parse(location), 1));
}

QString loginProfileIdOf(const QString &location)
{
    return segmentAt(Location::parse(location), 1);
}

// Numbers that are absent or malformed become 0.
ComposeRouteArgs composeArgsOf(const QString &location)
{
    const Location parsed = Location::parse(location);
    ComposeRouteArgs args;
    args.mode = composeModeOf(parsed.value(QStringLiteral("mode")));
    args.profileId = parsed.text(QStringLiteral("profile"));
    args.accountId = integerOrZero(parsed.value(QStringLiteral("account")));
    args.draftId = integerOrZero(parsed.value(QStringLiteral("draft")));
    args.emailId = integerOrZero(parsed.value(QStringLiteral("email")));
    args.from = parsed.value(QStringLiteral("from"));
    // RouteTree::match uses this as the page key. It is built from the raw texts, so draft 7,
    // email 9 and mode reply give "compose:7:9:reply"; a change of profile, account or "from"
    // alone leaves the key, and with it the page, the same.
    args.pageIdentity = QStringLiteral("compose:") + parsed.text(QStringLiteral("draft")) + QLatin1Char(':')
                        + parsed.text(QStringLiteral("email")) + QLatin1Char(':') + parsed.text(QStringLiteral("mode"));
    return args;
}
