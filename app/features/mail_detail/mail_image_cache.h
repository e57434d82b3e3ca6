#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class Tolvo;

// Remote images of mail bodies, fetched once per address and kept for the session. Requests
// carry no "Authorization" header and no cookies, a body above kMaxBytes is refused, and what
// arrives must decode as an image. Only http and https addresses are fetched. The body view
// and the image viewer share one cache.
class MailImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    enum class State { Unknown, Loading, Loaded, Failed };

    // Why a fetch failed.
    struct Failure {
        enum class Kind { NotWeb, Unreachable, TimedOut, Status, NotImage, TooLarge, Certificate };
        Kind kind = Kind::Unreachable;
        QString host;   // the server asked (the proxy's, for a proxied address)
        int status = 0; // the refused HTTP status (Kind::Status)
    };
    // The reader's words for a failure: "Could not reach img.example.com", "img.example.com
    // answered 502", ...
    static QString failureText(const Failure &failure, bool chinese);

    // A cache with its own HTTP client (or `tolvo`, for tests and a shared client).
    explicit MailImageCache(QObject *parent = nullptr);
    MailImageCache(std::shared_ptr<Tolvo> tolvo, QObject *parent = nullptr);
    ~MailImageCache() override;

    State state(const QString &url) const;
    QImage image(const QString &url) const;
    // Why the fetch of `url` failed; none unless its state is Failed.
    std::optional<Failure> failure(const QString &url) const;
    // While `url` loads: the share that arrived (received bytes over the announced length, when
    // the server announced at least one byte), else none; and the bytes that arrived so far.
    std::optional<qreal> progress(const QString &url) const;
    qint64 receivedBytes(const QString &url) const;
    // Starts a fetch unless one ran or runs for this address.
    void request(const QString &url);
    // The image, fetching it first when needed; throws std::runtime_error when it fails.
    QCoro::Task<QImage> fetch(QString url);
    // How many fetches went out (tests).
    int requestsSent() const { return _sent; }

signals:
    // More of a loading image arrived.
    void progressed(const QString &url);
    void finished(const QString &url, bool ok);

private:
    QCoro::Task<void> load(QString url);
    struct Entry {
        State state = State::Unknown;
        QImage image;
        std::optional<Failure> failure;
        qint64 received = 0;
        qint64 total = -1;
    };
    std::shared_ptr<Tolvo> _tolvo;
    QHash<QString, Entry> _entries;
    int _sent = 0;
};
