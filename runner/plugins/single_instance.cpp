/*
 * Lets one copy of the program hold a profile and receive requests from later copies. The first
 * copy takes the lock file and listens on a local socket named after the profile; a copy whose
 * acquire() fails can send one line there and wait for the answer. Both sides derive the socket
 * name from the profile folder, so they must be given the same one.
 */
#include "plugins/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace vorel {

namespace {
constexpr char kActivate[] = "activate\n";
constexpr char kBackgroundTask[] = "background-task ";
constexpr char kAnswer[] = "ok\n";
// A task id is short text of one line; anything longer is no request of ours.
constexpr qsizetype kMaxLine = 256;

// The path is made absolute so that a relative spelling gives the same key, and hashing keeps the
// name short and free of slashes.
QString profileKey(const QString& profileDir) {
    const QByteArray path = QDir(profileDir).absolutePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24));
}
}  // namespace

SingleInstance::SingleInstance(const QString& profileDir, QObject* parent)
    : QObject(parent), m_serverName(QStringLiteral("vorel-") + profileKey(profileDir)),
      m_lock(QDir(profileDir).filePath(QStringLiteral("instance.lock"))) {
    // The folder must exist before acquire() can create the lock file in it.
    QDir().mkpath(profileDir);
    // A copy that hangs still holds the profile: the lock never goes stale by age, only when its
    // process is gone.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

// The lock is tried without waiting and must come first: only its holder may remove the old
// socket, which could otherwise belong to a running copy.
bool SingleInstance::acquire() {
    if (!m_lock.tryLock(0)) return false;
    // A socket left behind by a copy that crashed would stop the listening.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // A line may arrive in pieces, so a short incomplete one waits for the next
                // readyRead.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxLine) socket->disconnectFromServer();
                    return;
                }
                const QByteArray line = socket->readLine(kMaxLine);
                if (line == kActivate) {
                    // The answer goes out before the handler runs, so the sender does not wait for
                    // the handler's work.
                    socket->write(kAnswer);
                    socket->flush();
                    if (m_onActivate) m_onActivate();
                } else if (line.startsWith(kBackgroundTask) && line.endsWith('\n') && m_onBackgroundTask) {
                    // The prefix is 16 characters, as sizeof also counts the closing null:
                    // "background-task 42\n" gives "42".
                    const QString taskId = QString::fromUtf8(line.mid(qsizetype(sizeof(kBackgroundTask) - 1)).trimmed());
                    socket->write(kAnswer);
                    socket->flush();
                    m_onBackgroundTask(taskId);
                }
                // An unknown or cut-off line is dropped without an answer, so the sender gets
                // false.
                socket->disconnectFromServer();
            });
        }
    });
    m_server->listen(m_serverName);
    return true;
}

bool SingleInstance::handOver(int timeoutMs) { return send(kActivate, timeoutMs); }

bool SingleInstance::handOverBackgroundTask(const QString& taskId, int timeoutMs) {
    QString oneLine = taskId;
    // A line break inside the id would end the request early: "a\nb" is sent as "ab".
    oneLine.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    return send(QByteArray(kBackgroundTask) + oneLine.toUtf8() + '\n', timeoutMs);
}

// The timeout applies to each wait and not to the whole exchange.
bool SingleInstance::send(const QByteArray& line, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine() == kAnswer;
}

}  // namespace vorel
