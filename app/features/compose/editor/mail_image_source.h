#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class ExternalResourcePolicy;

// Where the picture of an "image" embed in the body comes from. Quoted mail brings remote
// images along; they load only as the reading view's remote-content policy allows.
struct MailImageSource {
    enum class Kind {
        Empty,   // blank source: nothing shown
        Bytes,   // a data image or an attachment of the answered mail, decoded locally
        Remote,  // an http(s) image the policy lets load: `url` is what to fetch
        Blocked, // an http(s) image the policy holds back until the user taps it
        Broken,  // anything else: undecodable data, a missing content id, other schemes
    };
    Kind kind = Kind::Empty;
    QByteArray bytes;
    QString url;
};

// `cidImages` maps content ids (without "cid:" and angle brackets) to the answered mail's
// downloaded attachment bytes.
MailImageSource resolveMailImage(const QString &source, const ExternalResourcePolicy &policy,
                                 const QHash<QString, QByteArray> &cidImages = {});
