#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class BinaryMessenger;

// Links handed to the running application: the host sends each on this channel as "openLink"
// with the argument map {"uri": text}.
inline constexpr char kLinksChannel[] = "com.ardelon.tavrinmailpro/links";

// The link among command-line arguments (program name excluded): the first argument that is
// an absolute URI with a scheme of two or more characters; empty when none.
QString linkFromArguments(const QStringList &arguments);

// Serves the links channel on `messenger`: every "openLink" with a valid "uri" reaches `onLink`.
void serveLinksChannel(BinaryMessenger *messenger, std::function<void(const QUrl &)> onLink);
