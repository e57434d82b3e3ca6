/*
 * Finds links in start-up arguments and in "openLink" calls on a channel. The argument path
 * returns the text as it was typed, while the channel path parses strictly and passes on a QUrl.
 */
#include "platform/channel/links_channel.h"

#include "platform/channel/method_channel.h"

QString linkFromArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(argument, QUrl::TolerantMode);
        // The length test keeps out Windows paths: C:\mail.eml parses with the one-letter scheme
        // "c".
        if (url.isValid() && url.scheme().size() >= 2 && argument.startsWith(url.scheme() + QLatin1Char(':')))
            return argument;
    }
    return {};
}

void serveLinksChannel(BinaryMessenger *messenger, std::function<void(const QUrl &)> onLink)
{
    // The messenger keeps the handler under the channel name, so this temporary channel object may
    // go at once.
    MethodChannel(QString::fromLatin1(kLinksChannel), messenger).setMethodCallHandler([onLink](const MethodCall &call) {
        if (call.method != QLatin1String("openLink"))
            return MethodResult::notImplemented();
        const QVariant uri = call.hasMapArgument() ? call.argumentMap().value(QStringLiteral("uri")) : QVariant();
        const QUrl url(uri.toString(), QUrl::StrictMode);
        // The type is checked because toString() would also turn a number into text.
        if (uri.typeId() != QMetaType::QString || !url.isValid() || url.scheme().isEmpty())
            return MethodResult::error(QStringLiteral("bad_link"), QStringLiteral("openLink needs an absolute uri"));
        if (onLink)
            onLink(url);
        return MethodResult::success();
    });
}
