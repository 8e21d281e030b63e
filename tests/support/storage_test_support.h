#pragma once

#include "plugins/json_preference_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/store_change.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QObject>
#include <QStringList>

namespace vorel::test {

// The preference file's text as it lies on disk after the pending write.
inline QString preferenceFileText(TestEnv& env) {
    env.preferences().flush();
    QFile f(env.preferences().filePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A fresh world whose record stores a test uses directly.
class StoreTest : public AppTest {
protected:
    AppStores& stores() const { return env->stores(); }
};

// Hands on the change notices the current event-loop turn collected.
inline void deliverNotices() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

inline QString noticePart(const QString& text) { return text; }
inline QString noticePart(StoreChanges kinds) {
    QStringList names;
    if (kinds.testFlag(StoreChange::Added)) names << QStringLiteral("added");
    if (kinds.testFlag(StoreChange::Updated)) names << QStringLiteral("updated");
    if (kinds.testFlag(StoreChange::Removed)) names << QStringLiteral("removed");
    return names.join(u'|');
}

// The notices of one store signal as they arrive, each as its parts joined by ":" (for example
// "chat1:3:added" for a message or "r1:updated" for a role). Stops listening when it goes.
class NoticeLog {
public:
    template <typename Store, typename... Args>
    NoticeLog(Store& store, void (Store::*signal)(Args...)) {
        QObject::connect(&store, signal, &m_context, [this](Args... args) {
            const QStringList parts{noticePart(args)...};
            lines << parts.join(u':');
        });
    }
    QStringList lines;

private:
    QObject m_context;
};

}  // namespace vorel::test
