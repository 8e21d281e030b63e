#pragma once

#include "platform/local_notifications.h"

namespace vorel {

// Notifications through org.freedesktop.Notifications on the session bus.
class DbusLocalNotifications : public LocalNotifications {
public:
    explicit DbusLocalNotifications(QString appName) : m_appName(std::move(appName)) {}

    QCoro::Task<bool> initialize() override;
    QCoro::Task<std::optional<quint32>> show(QString title, QString body) override;
    QCoro::Task<bool> cancel(quint32 id) override;

private:
    QString m_appName;
};

}  // namespace vorel
