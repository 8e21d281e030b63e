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
    // What the first copy does when a later start asks it to come forward.
    void setActivationHandler(std::function<void()> handler) { m_onActivate = std::move(handler); }

    [[nodiscard]] QString serverName() const { return m_serverName; }

private:
    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onActivate;
};

}  // namespace vorel
