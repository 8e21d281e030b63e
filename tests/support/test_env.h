#pragma once

#include "platform/plugin_registry.h"
#include "storage/stores/app_stores.h"
#include "support/fake_secure_store.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <memory>

namespace vorel {
class AppContext;
class AppRoutes;
class AppStores;
class ChatPageRegistry;
class ChatMetaManager;
class ChatRowStore;
class ChatSessionRegistry;
class MessageManagerRegistry;
struct ChatServices;
struct StartupSeams;
class JsonPreferenceStore;
class XdgPathProvider;
}  // namespace vorel

namespace vorel::test {

// A fresh world for one test: its own documents, temporary and downloads folders and preference
// file under a temporary root, registered as the process's plug-ins, plus an in-memory keychain,
// one set of record stores over them, and the application's context over those stores, wired by
// the composition root as the application wires its own. Nothing a test does reaches the user's
// real data or another test's.
class TestEnv {
public:
    TestEnv();
    // A world over an existing root the caller keeps (and removes): what another process, or the
    // same one after a restart, left there is found again.
    explicit TestEnv(const QString& existingRoot);
    ~TestEnv();

    QString root() const { return m_root; }
    QString documentsPath() const;
    QString temporaryPath() const;
    QString downloadsPath() const;
    JsonPreferenceStore& preferences() const { return *m_prefs; }
    FakeSecureStore& secureStore() const { return *m_secure; }
    // The world's record stores; the composition root hands the application's the same way.
    AppStores& stores() const { return *m_stores; }
    // The world's context (chat list, message windows, sessions) and its parts.
    AppContext& context() const { return *m_context; }
    // The start-up steps the composition root answered for this world (a test may replace one).
    StartupSeams& seams() const { return *m_seams; }
    const ChatServices& chat() const;
    // The world's chat list, its first load started.
    ChatMetaManager& chatList() const;
    MessageManagerRegistry& messages() const;
    ChatSessionRegistry& sessions() const;
    // The world's route table and live chat pages (the context's).
    AppRoutes& routes() const;
    ChatPageRegistry& chatPages() const;

    // Drops the preference store and opens the same file again, as a restart would (the stores and
    // the context are built anew over it).
    void reopenPreferences();
    // Builds the world's stores and context anew with `rows` as the chat and message rows (a fake
    // that records or fails single operations, or rows over the real database); null goes back to
    // the database's own. Whatever was built over the previous context goes with it.
    void useChatRows(std::shared_ptr<ChatRowStore> rows);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    std::shared_ptr<XdgPathProvider> m_paths;
    std::shared_ptr<JsonPreferenceStore> m_prefs;
    std::shared_ptr<FakeSecureStore> m_secure;
    std::shared_ptr<AppStores> m_stores;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<StartupSeams> m_seams;
    std::shared_ptr<ChatRowStore> m_rows;

    void buildStores();
    // Lets the database answer what the stores asked before they go.
    void letAskedAnswersLand();
    void registerPlugins();
};

// Base fixture: a TestEnv per test.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<TestEnv>(); }
    void TearDown() override { env.reset(); }
    std::unique_ptr<TestEnv> env;
};

// The bound of a wait for an event: far beyond what any event needs on a loaded machine, so it is
// reached only when the event never comes. A wait that works ends as soon as its event arrives.
inline constexpr int kEventWaitMs = 30000;

// Runs the event loop until `pred` holds or `timeoutMs` passes; answers whether it held. The
// condition is what the test needs next (a row built, a record stored, a dialog closed), never the
// passing of time.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kEventWaitMs);

// Ends the current event-loop turn: delivers the queued calls and events already posted (a store's
// change notices of this turn, a window's announcement, a report a worker posted before it finished),
// `turns` times over for chains of them. It waits for no time and no other thread, so no timing
// decides what it delivers; work still running elsewhere (the database, the network, a timer)
// needs a wait for its own event instead.
void endEventLoopTurn(int turns = 1);

// Waits until the wall clock reads a later millisecond than it does now, so that two records
// stamped on either side of the call get different times.
void waitForNextMillisecond();

// How many coroutines started with fireAndForget are running now.
int detachedWorkRunning();

// Waits until no more than `leftRunning` coroutines started with fireAndForget are still running:
// the proof that the work a step started (a store, a reload, a detached write) has finished, before
// a test asserts that something did not happen or lets its world go. A test that keeps a wait of
// its own open (a page awaited for its result, a dialog still showing) counts those first
// (detachedWorkRunning()) and leaves them running.
bool waitForDetachedWork(int leftRunning = 0);

// The bytes of the file at `path`; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

}  // namespace vorel::test
