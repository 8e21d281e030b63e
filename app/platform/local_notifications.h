#pragma once

#include "platform/plugin.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

// Notifications posted by the application to the desktop's notification service.
class LocalNotifications : public Plugin {
public:
    static constexpr const char* kPluginKey = "local notifications";

    // Whether the desktop's notification service answers.
    [[nodiscard]] virtual QCoro::Task<bool> initialize() = 0;
    // The notification's id, or nullopt when it could not be posted.
    [[nodiscard]] virtual QCoro::Task<std::optional<quint32>> show(QString title, QString body) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> cancel(quint32 id) = 0;
};

}  // namespace vorel
