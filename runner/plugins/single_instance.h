#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace vorel {

// One running copy per profile: two copies would each keep their own preferences and secrets in
// memory and silently overwrite each other's writes. The first start holds a lock in the profile's
// configuration folder and listens for later starts, which ask it to come to the front and leave.
// A run of the background task asks the running copy to take its wake-up instead.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `profileDir`: the folder whose data this copy owns (the configuration folder).
    explicit SingleInstance(const QString& profileDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the profile for this copy; false when another running copy holds it.
    bool acquire();
    // Asks the running copy to show itself; true when it answered.
    bool handOver(int timeoutMs = 2000);
    // Hands the background task's wake-up `taskId` to the running copy; true when it took it.
    bool handOverBackgroundTask(const QString& taskId, int timeoutMs = 2000);
    // What the first copy does when a later start asks it to come forward.
    void setActivationHandler(std::function<void()> handler) { m_onActivate = std::move(handler); }
    // What the first copy does with a background task's wake-up handed over to it.
    void setBackgroundTaskHandler(std::function<void(const QString& taskId)> handler) {
        m_onBackgroundTask = std::move(handler);
    }

    [[nodiscard]] QString serverName() const { return m_serverName; }

private:
    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    [[nodiscard]] bool send(const QByteArray& line, int timeoutMs);

    std::function<void()> m_onActivate;
    std::function<void(const QString&)> m_onBackgroundTask;
};

}  // namespace vorel
