#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running instance per user session. The first start takes the guard and listens on a
// local socket; a later start hands its command-line link (or nothing) to the running
// instance, which shows its window, and then exits.
//
// On Linux the guard is a lock file next to the socket; a crashed instance leaves both
// behind, and the next start takes over the stale lock and replaces the stale socket. On
// Windows the guard is the session-local named mutex, and a later start also broadcasts the
// registered show-window message.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The name of the guard and socket; "LETTRA_INSTANCE_NAME" in the environment replaces
    // it (tests run several hosts side by side).
    static constexpr char instanceKey[] = "com.ardelon.tavrinmailpro.single-instance";
    static constexpr char nameOverrideVariable[] = "LETTRA_INSTANCE_NAME";

    // Builds the local server name from the key (or override) and where sockets of the user
    // belong: the runtime folder when there is one, else a name made unique per user.
    static QString serverNameFor(const QString &overrideKey, const QString &runtimeDir, const QString &userId);
    // The server name for this process's environment.
    static QString defaultServerName();

    // The link among command-line arguments (program name excluded): the first argument
    // that is an absolute URI with a scheme of two or more characters; empty when none.
    static QString linkFromArguments(const QStringList &arguments);

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    const QString &serverName() const { return _serverName; }

    // Whether this process is the first instance; decided once, later calls give the same
    // answer. The first instance listens for hand-overs from then on. A guard that cannot be
    // created never stops the program: it counts as first.
    bool isFirstInstance();

    // Sends `link` (may be empty) to the running instance and waits for its answer, at most
    // `timeoutMs`. Blocking; meant for the start of a second process before any event loop.
    bool handOver(const QString &link, int timeoutMs = 3000);

signals:
    // A later start asked this instance to come to the front, with its link (may be empty).
    void activationRequested(const QString &link);

private:
    bool decideFirst();
    void listen();
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QString _serverName;
    int _firstDecision = -1; // -1 undecided, 0 no, 1 yes
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
};
