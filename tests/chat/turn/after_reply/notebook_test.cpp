/*
 * Checks the update that asks a model for character facts and stores them in the chat's notebook
 * rows. Each test queues a scripted answer, runs the update on a piece of dialogue, and then looks
 * at the request sent, the rows, the toast, the log and the snapshot kept for undo. The setting
 * that enables the update is turned on when the fixture opens the chat. Answers have to be queued
 * before the update runs, because the request is made inside it.
 */
#include "support/turn_fixture.h"

#include "chat/turn/role_notebook_updater.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

using namespace vorel;

namespace {

class NotebookTest : public test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        openChat({{"update_role_info_to_notebook", true}});
    }
    void update(const QString& history = QStringLiteral("User: hi\nAssistant: hello")) {
        // Turns an exception into its text, so a throw shows up as a failed comparison with the
        // message in it. The task is taken by value and so lives in the coroutine's own frame
        // while it is awaited.
        auto catching = [](QCoro::Task<void> t) -> QCoro::Task<QString> {
            try {
                co_await std::move(t);
            } catch (const std::exception& e) {
                co_return QString::fromUtf8(e.what());
            }
            co_return QString();
        };
        EXPECT_EQ(QCoro::waitFor(catching(engine->notebook().updateRoleInfoNotebook(history))), QString());
    }
    void setRow(const QString& key, const QString& value) {
        QCoro::waitFor(env->stores().notebook().setKvData(QStringLiteral("chat1"), QStringLiteral("character"), key, value));
    }
    // key → value of the chat's character rows.
    Json rows() {
        const Json list =
            QCoro::waitFor(env->stores().notebook().getKvDataByCategory(QStringLiteral("chat1"), QStringLiteral("character")));
        Json map = Json::object();
        for (const Json& row : list) map[toStd(jsonText(row, "key"))] = toStd(jsonText(row, "value"));
        return map;
    }
    QString prompt() const {
        // value(0) gives a default message instead of failing when the request has none, so a
        // missing prompt reads as empty text.
        return service->requests.isEmpty() ? QString() : service->requests.last().messages.value(0).content;
    }
    QString toast() const { return ToastUtils::rememberedText().value_or(QString()); }
};

// The answer's entries are written one by one; entries without a name or information are passed
// over, entries the answer does not name stay as they were.
TEST_F(NotebookTest, WritesTheExtractedEntries) {
    setRow(QStringLiteral("Alice"), QStringLiteral("{\"age\":30}"));
    setRow(QStringLiteral("Bob"), QStringLiteral("not json"));
    // Eve sits in a well-formed array inside the think block and must not be stored. Of the five
    // items in the real array only Alice and Carol have both a name and information, which gives
    // the 2 in the log line below.
    service->queue(
        {QStringLiteral("<think>[{\"name\":\"Eve\",\"upserted_info\":\"x\"}]</think>Here: ["
                        "{\"name\":\"Alice\",\"upserted_info\":{\"age\":31}},"
                        "{\"name\":\"Carol\",\"upserted_info\":\"a new friend\"},"
                        "{\"name\":\"\",\"upserted_info\":\"nameless\"},"
                        "{\"name\":\"Dan\"},"
                        "\"junk\"]")});
    update(QStringLiteral("User: I met Carol"));

    ASSERT_EQ(service->requests.size(), 1);
    const AIChatRequest& request = service->requests[0];
    ASSERT_EQ(request.messages.size(), 1);
    EXPECT_EQ(request.messages[0].role, AIMessageRole::system);
    EXPECT_EQ(request.model, QStringLiteral("m1"));
    // A stored value that parses as JSON goes into the prompt as an object, as Alice's does; Bob's
    // does not parse and goes in as a quoted string.
    EXPECT_TRUE(prompt().contains(
        QStringLiteral("[{\"name\":\"Alice\",\"info\":{\"age\":30}},{\"name\":\"Bob\",\"info\":\"not json\"}]")))
        << prompt().toStdString();
    EXPECT_TRUE(prompt().contains(QStringLiteral("User: I met Carol")));

    // Information given as an object is stored as compact JSON text, while a plain string is
    // stored without quotes.
    EXPECT_EQ(rows(), Json({{"Alice", "{\"age\":31}"}, {"Bob", "not json"}, {"Carol", "a new friend"}}));
    EXPECT_EQ(toast(), QStringLiteral("The character's notebook was updated"));
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] updated entries: 2")));
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] skip entry: invalid name or empty info")));
    // The rows before the first change are kept for undo, and a second update keeps that first view.
    const Json before = {{"Alice", "{\"age\":30}"}, {"Bob", "not json"}};
    EXPECT_EQ(state().roleNotebookSnapshot, std::optional<Json>(before));
    // By now Alice is 31 and Carol exists, so a snapshot taken again here would differ from the
    // first one.
    service->queue({QStringLiteral("[{\"name\":\"Bob\",\"upserted_info\":\"changed\"}]")});
    update();
    EXPECT_EQ(state().roleNotebookSnapshot, std::optional<Json>(before));
}

TEST_F(NotebookTest, SettingOffSendsNothing) {
    state().chatRecord["update_role_info_to_notebook"] = false;
    update();
    EXPECT_TRUE(service->requests.isEmpty());
    // The whole log is compared, so the skipped update may write these two lines and nothing else.
    EXPECT_EQ(ThinkingLog::logs(), (QStringList{QStringLiteral("[RoleNotebook] update_role_info_to_notebook: OFF"),
                                                QStringLiteral("[RoleNotebook] Skip: feature disabled")}));
    EXPECT_FALSE(state().roleNotebookSnapshot.has_value());
}

// An empty notebook goes out as an empty array; an answer that is not an array changes nothing.
TEST_F(NotebookTest, EmptyNotebookAndAnswerThatIsNoList) {
    // The object has the fields of a valid entry, but without an array around it nothing is
    // stored.
    service->queue({QStringLiteral("{\"name\":\"Alice\",\"upserted_info\":\"x\"}")});
    update();
    EXPECT_TRUE(prompt().contains(QStringLiteral(": []"))) << prompt().toStdString();
    EXPECT_EQ(rows(), Json::object());
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] extracted data is not a List")));
    EXPECT_EQ(toast(), QString());
}

// A failed request ends the update with one log line; nothing escapes to the caller.
TEST_F(NotebookTest, FailureIsLoggedNotThrown) {
    service->queue({}, QStringLiteral("boom"));
    update();
    EXPECT_TRUE(ThinkingLog::logs().contains(QStringLiteral("[RoleNotebook] error: boom")));
    EXPECT_EQ(toast(), QString());
}

// Without a summary service on the page, one is built from the chat's API configuration.
TEST_F(NotebookTest, BuildsTheSummaryServiceWhenMissing) {
    // With no service in the state, the update has to go through the factory set below.
    state().summaryService.reset();
    Json seen;
    engine->notebook().summaryServiceFactory = [&](const Json& api) {
        seen = api;
        return std::static_pointer_cast<AIService>(service);
    };
    state().chatRecord["api"]["summaryModel"] = "small";
    service->queue({QStringLiteral("[]")});
    update();
    EXPECT_EQ(jsonText(seen, "summaryModel"), QStringLiteral("small"));
    // The built service is kept in the session state, and the request uses the summary model
    // instead of the chat's m1.
    EXPECT_EQ(state().summaryService, service);
    EXPECT_EQ(service->requests.last().model, QStringLiteral("small"));
}

}  // namespace
