#include "plugins/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace vorel {

namespace {
constexpr char kActivate[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

QString profileKey(const QString& profileDir) {
    const QByteArray path = QDir(profileDir).absolutePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24));
}
}  // namespace

SingleInstance::SingleInstance(const QString& profileDir, QObject* parent)
    : QObject(parent), m_serverName(QStringLiteral("vorel-") + profileKey(profileDir)),
      m_lock(QDir(profileDir).filePath(QStringLiteral("instance.lock"))) {
    QDir().mkpath(profileDir);
    // A copy that hangs still holds the profile: the lock never goes stale by age, only when its
    // process is gone.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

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
                if (!socket->canReadLine()) return;
                if (socket->readLine() == kActivate) {
                    socket->write(kAnswer);
                    socket->flush();
                    if (m_onActivate) m_onActivate();
                }
                socket->disconnectFromServer();
            });
        }
    });
    m_server->listen(m_serverName);
    return true;
}

bool SingleInstance::handOver(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine() == kAnswer;
}

}  // namespace vorel
