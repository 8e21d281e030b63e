#include "support/test_env.h"

#include "core/async.h"
#include "plugins/json_preference_store.h"
#include "plugins/xdg_path_provider.h"
#include "plugins/zxing_code_scanner.h"
#include "shell/app_context.h"
#include "shell/install_areas.h"
#include "storage/chat_meta_manager.h"
#include "storage/chat_row_store.h"
#include "storage/chat_services.h"
#include "storage/db/db_registry.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "support/db_test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace vorel::test {

TestEnv::TestEnv() : m_dir(std::make_unique<QTemporaryDir>()) {
    EXPECT_TRUE(m_dir->isValid());
    m_root = m_dir->path();
    registerPlugins();
}

TestEnv::TestEnv(const QString& existingRoot) : m_root(existingRoot) { registerPlugins(); }

void TestEnv::registerPlugins() {
    m_paths = std::make_shared<XdgPathProvider>(m_root);
    m_prefs =
        std::make_shared<JsonPreferenceStore>(m_paths->applicationSupportPath() + QStringLiteral("/preferences.json"));
    m_secure = std::make_shared<FakeSecureStore>();
    auto& reg = pluginRegistry();
    reg.clear();
    reg.add<PathProvider>(m_paths);
    reg.add<PreferenceStore>(m_prefs);
    reg.add<SecureStore>(m_secure);
    // Codes are read from pictures as the desktop reads them.
    reg.add<CameraCodeScanner>(std::make_shared<ZxingCodeScanner>());
    buildStores();
}

TestEnv::~TestEnv() {
    letAskedAnswersLand();
    m_context.reset();
    m_stores.reset();
    m_prefs->flush();
    pluginRegistry().clear();
}

void TestEnv::letAskedAnswersLand() {
    // The database's worker outlives the stores by design (a job in flight finishes safely), but a
    // store's coroutine that awaits it resumes into the store: a page's read started just before
    // the test ended would land in the next test, inside freed stores. Every job queued before a
    // marker has answered once the marker has; rounds catch answers that queue another job.
    if (!m_stores) return;
    // A world left to the end of the process (a benchmark's static) outlives the application: no
    // event loop is left to carry an answer, and waiting for one would never end.
    if (!QCoreApplication::instance()) return;
    DbService& db = m_stores->database();
    if (!DbRegistry::instance().contains(db.getDatabasePath())) return;  // never opened: nothing asked
    for (int round = 0; round < 3; ++round) {
        try {
            auto marker = [](DbHandle&) {};
            sync(db.run(std::move(marker)));
        } catch (const std::exception&) {
            return;  // a closed or damaged file answers nothing more
        }
        endEventLoopTurn(2);
    }
}

void TestEnv::buildStores() {
    letAskedAnswersLand();
    m_context.reset();
    m_stores = std::make_shared<AppStores>(m_prefs, m_secure, m_paths, m_rows);
    m_context = std::make_unique<AppContext>(m_stores);
    m_seams = std::make_unique<StartupSeams>(installAreas(*m_context));
}

const ChatServices& TestEnv::chat() const { return m_context->chat(); }

ChatMetaManager& TestEnv::chatList() const {
    ChatMetaManager& list = *m_context->chat().chatList;
    list.startLoading();
    return list;
}

MessageManagerRegistry& TestEnv::messages() const { return *m_context->chat().messages; }
ChatSessionRegistry& TestEnv::sessions() const { return m_context->sessions(); }
AppRoutes& TestEnv::routes() const { return m_context->routes(); }
ChatPageRegistry& TestEnv::chatPages() const { return m_context->chatPages(); }

QString TestEnv::documentsPath() const { return m_paths->documentsPath(); }
QString TestEnv::temporaryPath() const { return m_paths->temporaryPath(); }
QString TestEnv::downloadsPath() const { return m_paths->downloadsPath(); }

void TestEnv::reopenPreferences() {
    const QString path = m_prefs->filePath();
    m_prefs->flush();
    m_prefs = std::make_shared<JsonPreferenceStore>(path);
    pluginRegistry().add<PreferenceStore>(m_prefs);
    buildStores();
}

void TestEnv::useChatRows(std::shared_ptr<ChatRowStore> rows) {
    m_rows = std::move(rows);
    buildStores();
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void endEventLoopTurn(int turns) {
    for (int i = 0; i < turns; ++i) QCoreApplication::sendPostedEvents();
}

void waitForNextMillisecond() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (QDateTime::currentMSecsSinceEpoch() <= now) QThread::yieldCurrentThread();
}

int detachedWorkRunning() { return DetachedTasks::running(); }

bool waitForDetachedWork(int leftRunning) {
    return waitUntil([leftRunning] { return DetachedTasks::running() <= leftRunning; });
}

}  // namespace vorel::test
