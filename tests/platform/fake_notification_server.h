/*
 * Stands in for a desktop's notification service on a bus, keeping each request in a list that a
 * test reads directly.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vorel::test {

// org.freedesktop.Notifications as a desktop offers it, recording what it is asked to show.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString appName;
        QString summary;
        QString body;
    };
    QList<Notice> notices;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        notices << Notice{appName, summary, body};
        // The new length serves as the id, so ids run 1, 2, 3 and are not 0.
        return uint(notices.size());
    }
    // Qt D-Bus treats non-const reference parameters as further output values, so the reply
    // carries four strings.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
};

}  // namespace vorel::test
