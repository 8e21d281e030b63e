#pragma once

#include "core/toast_utils.h"
#include "platform/file_selector.h"
#include "platform/plugin_registry.h"
#include "prompt/thinking_log.h"
#include "storage/chat_services.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/story_store.h"
#include "support/core_fixture.h"
#include "support/fake_file_selector.h"
#include "support/loopback_http_server.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QSignalSpy>
#include <QFile>
#include <QTimer>
#include <optional>

namespace vorel::test {

// Hooks that answer at once.
inline QCoro::Task<void> doneTask() { co_return; }
inline QCoro::Task<std::optional<bool>> answerTask(std::optional<bool> answer) { co_return answer; }
inline QCoro::Task<std::optional<QString>> textTask(std::optional<QString> text) { co_return text; }

// Keeps every toast shown, in order.
class ToastRecorder : public ToastPresenter {
public:
    void present(const Toast& toast) override { texts << toast.text; }
    void hideCurrent() override {}
    QStringList texts;
};

// A test world with toasts, stories and, on demand, an OpenAI-compatible server over loopback.
class StoryTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ThinkingLog::clear();
        ToastUtils::setPresenter(&toasts);
    }
    void TearDown() override {
        // Writes and operations still running finish before the world goes.
        EXPECT_TRUE(waitForDetachedWork());
        ToastUtils::setPresenter(nullptr);
        CoreTest::TearDown();
    }

    StoryStore& stories() { return env->stores().stories(); }
    AppStores& storage() { return env->stores(); }
    QString storiesDir() { return env->documentsPath() + QStringLiteral("/stories"); }
    QString storyPath(const QString& id) { return storiesDir() + QLatin1Char('/') + id + QStringLiteral(".json"); }

    // The stored story decoded (null when there is none).
    Json storedStory(const QString& id) {
        if (!QFile::exists(storyPath(id))) return Json();
        return parseJson(fileBytes(storyPath(id))).value_or(Json());
    }
    QStringList storedIds() {
        QStringList ids;
        for (const QString& name : QDir(storiesDir()).entryList({QStringLiteral("*.json")}, QDir::Files))
            ids << name.chopped(5);
        return ids;
    }
    // Writes a story file as the store would and returns its list record. The store announces the
    // write on a later turn of the event loop; this waits for it, so the notice of a set-up write
    // never reaches a page in the middle of the test.
    Json putStory(const QString& id, const Json& data) {
        QSignalSpy announced(&stories(), &StoryStore::storyChanged);
        QCoro::waitFor(stories().addStoryConfig(Json{{"id", toStd(id)}, {"content", toStd(dumpCompact(data))}}));
        if (announced.isEmpty()) EXPECT_TRUE(announced.wait(30000));
        for (const Json& record : QCoro::waitFor(stories().getStoryConfigs()))
            if (jsonText(record, "id") == id) return record;
        return Json();
    }

    // The last toast shown ("" when none was).
    QString toast() const { return toasts.texts.isEmpty() ? QString() : toasts.texts.last(); }

    // An API configuration for `server`, stored as the only one.
    void useServer(const LoopbackHttpServer& server, std::optional<QString> chatModel = QStringLiteral("story-model")) {
        Json api = {{"id", "api1"},
                    {"name", "Loop"},
                    {"apiSpec", "openai"},
                    {"apiBaseUrl", toStd(server.url("/v1"))},
                    {"apiKey", "sk-test"}};
        if (chatModel) api["chatModel"] = toStd(*chatModel);
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage().apiConfigs(), Json::array({api}))));
    }

    static LoopbackHttpServer::Response completion(const QString& text) {
        const Json answer = {{"id", "c1"},
                             {"choices", Json::array({{{"index", 0},
                                                       {"message", {{"role", "assistant"}, {"content", toStd(text)}}},
                                                       {"finish_reason", "stop"}}})}};
        return LoopbackHttpServer::Response::json(dumpCompact(answer).toUtf8());
    }

    // Waits until everything started so far (saves of the story, generations, reloads) has ended,
    // and what it announced on the way has arrived.
    static void settle() {
        EXPECT_TRUE(waitForDetachedWork());
        endEventLoopTurn();
    }

    ToastRecorder toasts;
};

}  // namespace vorel::test
