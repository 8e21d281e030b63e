#pragma once

#include "platform/local_notifications.h"

#include <QDBusConnection>
#include <optional>

namespace vorel {

// Notifications through org.freedesktop.Notifications on the session bus (or the bus given).
class DbusLocalNotifications : public LocalNotifications {
public:
    explicit DbusLocalNotifications(QString appName, std::optional<QDBusConnection> bus = std::nullopt)
        : m_appName(std::move(appName)), m_bus(std::move(bus)) {}

    // The body as a notification server reads it: servers may render a subset of HTML in the
    // body, so its "&", "<" and ">" are escaped to show as written.
    [[nodiscard]] static QString escapeBody(const QString& body);

    QCoro::Task<bool> initialize() override;
    QCoro::Task<std::optional<quint32>> show(QString title, QString body) override;
    QCoro::Task<bool> cancel(quint32 id) override;

private:
    [[nodiscard]] QDBusConnection bus() const;

    QString m_appName;
    std::optional<QDBusConnection> m_bus;
};

}  // namespace vorel
