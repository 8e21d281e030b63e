/*
 * Runs chat sessions without a page, from the stored chat record to the stored reply, against a
 * model server on loopback. Each fixture stores an API configuration, saves a chat record whose
 * copy of it has no key, and gets its session from a registry. A session has to be started before
 * anything is sent, because that is when it takes the stored settings and builds its services. The
 * first fixture covers plain chats and the lifetime of sessions, the second covers agent mode with
 * tools.
 */
#include "ai/agent/agent_service.h"
#include "chat/session/chat_session_registry.h"
#include "storage/message_manager_registry.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/agent_wire.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/turn_fixture.h"
#include "tools/tool_service.h"

#include <QSignalSpy>

using namespace vorel;
using Server = test::LoopbackHttpServer;

namespace {

// Wraps a piece of answer text as one server-sent event in the form of an OpenAI streaming chunk.
// The blank line at the end closes the event.
QByteArray delta(const QString& text) {
    const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}};
    return "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
}

// A session with no page at all: made by the registry from a stored chat whose API configuration
// keeps its key in the secure store, talking to an OpenAI-compatible server over loopback.
class HeadlessSessionTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ToastUtils::clearSnackBars();
        registry = std::make_shared<ChatSessionRegistry>(env->chat());
        // Any path other than the completions endpoint gets a 404, so a wrongly built address
        // fails the test. The pause is read on each request, which lets a test change it after
        // SetUp.
        server.setHandler([this](const Server::Request& request) {
            if (!request.path().endsWith("/chat/completions")) return Server::Response::text("", 404);
            auto response = Server::Response::sse({delta("The road "), delta("is long."), "data: [DONE]\n\n"});
            response.pauseMs = pauseMs;
            return response;
        });
        AppStores& storage = env->stores();
        const Json api = {{"id", "api1"},        {"name", "Loop"},
                          {"apiSpec", "openai"}, {"apiBaseUrl", toStd(server.url("/v1"))},
                          {"apiKey", "sk-kept"}, {"chatModel", "m1"}};
        // The configuration is stored with its key first. The record below then takes its copy
        // from what the store returns, with the keys removed, as a saved chat would have it.
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
        record = {{"id", "walk"},
                  {"title", "A walk"},
                  {"created_at", "2024-05-01T10:00:00.000"},
                  {"updated_at", "2024-05-01T10:00:00.000"},
                  {"api", ApiConfigStore::withoutApiKeys(QCoro::waitFor(storage.apiConfigs().getApiConfigs())[0])}};
        QCoro::waitFor(storage.chats().saveChatMetaData(record));
    }
    void TearDown() override {
        // The registry is let go first. Work that is still running may use the stores, so it has
        // to end before the environment is torn down.
        registry.reset();
        EXPECT_TRUE(test::waitForDetachedWork());
        AppTest::TearDown();
    }

    Server server;
    // Paces the streamed answer. A larger value keeps a request open long enough to act in the
    // middle of it.
    int pauseMs = 5;
    Json record;
    std::shared_ptr<ChatSessionRegistry> registry;
};

}  // namespace

// A whole turn without a page: the key comes from the secure store, the text streams in through
// the session's signal ahead of the store, the reply is stored, and nothing asks or shows anything.
TEST_F(HeadlessSessionTest, RunsAWholeTurnWithNoPage) {
    EXPECT_FALSE(jsonText(record["api"], "apiKey").contains("sk-kept")) << "the stored record keeps no key";
    auto session = registry->acquire(record);
    // Sessions are matched by the chat's id. The differing title in this second record makes no
    // difference.
    EXPECT_EQ(registry->acquire(Json{{"id", "walk"}, {"title", "other"}}), session) << "one session per chat";
    EXPECT_FALSE(session->hasHost());
    QCoro::waitFor(session->start());
    ASSERT_TRUE(session->servicesReady());
    ASSERT_NE(session->state().chatService, nullptr);

    QStringList streamed;
    // The pieces are gathered as they are signalled, which shows that the text arrives in parts
    // and not only as the finished reply.
    QObject::connect(session.get(), &ChatSession::streamedText, session.get(),
                     [&](const QString&, const QString& piece) { streamed << piece; });
    QSignalSpy taken(session.get(), &ChatSession::inputTaken);
    QSignalSpy requestState(session.get(), &ChatSession::requestStateChanged);
    QCoro::waitFor(session->send(QStringLiteral("  Where to?  ")));

    EXPECT_EQ(streamed, (QStringList{"The road ", "is long."}));
    EXPECT_EQ(taken.size(), 1);
    // At least two changes are expected, one when the request begins and one when it ends.
    EXPECT_GE(requestState.size(), 2);
    EXPECT_FALSE(session->isRequesting());
    // Neither the record nor the session was handed the key, so this header proves that it was
    // fetched from the secure store.
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-kept");
    const Json body = parseJson(server.lastRequest().body).value_or(Json());
    // The text reaches the model trimmed, and the same trimmed text is what gets stored.
    EXPECT_EQ(body["messages"].back()["content"], "Where to?");

    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("walk"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[0], "content"), "Where to?");
    EXPECT_EQ(jsonText(stored[1], "content"), "The road is long.");
    ASSERT_EQ(session->state().messages().size(), 2u) << "the window follows the stored turn";
    EXPECT_EQ(jsonText(session->state().messages()[1], "content"), "The road is long.");
    EXPECT_FALSE(ToastUtils::rememberedText().has_value()) << "no page, nothing shown";
}

// A chat keeps copies of its API settings and role; opening it takes the stored ones, and the
// services are built from what was taken: the first send goes where the settings say now, not
// where they said when the chat was last saved.
TEST_F(HeadlessSessionTest, TheFirstSendGoesWhereTheStoredApiSettingsSayNow) {
    test::storeRoles(env->stores().roles(), Json::array({Json{{"id", "r1"}, {"name", "Guide"}}}));
    // This copy is made stale on purpose. It has an id of its own, and only its address differs
    // from the stored configuration, so a service built from it could not reach the test server.
    Json saved = record;
    saved["id"] = "moved";
    saved["api"]["apiBaseUrl"] = "http://127.0.0.1:9/v1";  // where the server was then: nothing listens
    saved["role"] = {{"id", "r1"}, {"name", "Guide"}};
    QCoro::waitFor(env->stores().chats().saveChatMetaData(saved));

    auto session = registry->acquire(saved);
    QCoro::waitFor(session->start());
    ASSERT_TRUE(session->servicesReady());
    // The session was acquired with the old address. After start() its record holds the stored
    // one, so the refresh has to come before the services are built.
    EXPECT_EQ(jsonText(session->state().chatRecord["api"], "apiBaseUrl"), server.url("/v1"));
    QCoro::waitFor(session->send(QStringLiteral("Where to?")));

    // Exactly one request arrived at the right server, so the very first send already used the new
    // address.
    EXPECT_EQ(server.requests().size(), 1);
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("moved"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "The road is long.");
    EXPECT_EQ(jsonText(QCoro::waitFor(env->stores().chats().getChatRecord("moved", false))["api"], "apiBaseUrl"),
              server.url("/v1"))
        << "the refreshed copy is stored";
}

// The registry only remembers sessions: one nobody holds any more goes, with its message manager,
// once its work is done; a reply it was waiting for is still stored.
TEST_F(HeadlessSessionTest, ASessionGoesWhenNobodyHoldsItAndNothingRuns) {
    // Slows the stream so that the session can be let go while its reply is still on the way.
    pauseMs = 100;
    auto session = registry->acquire(record);
    QCoro::waitFor(session->start());
    bool done = false;
    // The flag is taken by reference to a local variable, so the test must not leave before the
    // turn has set it. The turn itself is moved into the coroutine, which keeps it alive until it
    // ends.
    [](QCoro::Task<void> turn, bool& finished) -> QCoro::Task<void> {
        co_await std::move(turn);
        finished = true;
    }(session->send(QStringLiteral("Go")), done);
    // Waits for the request to be under way. Letting go earlier would not show that a running turn
    // is what keeps the session.
    ASSERT_TRUE(test::waitUntil([&] { return session->isRequesting(); }));
    std::weak_ptr<ChatSession> weak = session;
    session.reset();
    EXPECT_FALSE(weak.expired()) << "its running turn keeps it";
    EXPECT_NE(registry->find("walk"), nullptr);

    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // A second wait is needed because the turn can report its end slightly before the last
    // reference to the session is dropped.
    ASSERT_TRUE(test::waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(registry->find("walk"), nullptr);
    // The message manager goes with the session, so the chat is not kept in memory after its last
    // use.
    EXPECT_EQ(env->messages().existing("walk"), nullptr);
    const Json stored = QCoro::waitFor(env->stores().chats().getChatMessages("walk"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonText(stored[1], "content"), "The road is long.");
}

namespace {

// A chat in agent mode: the world's tool service, a model on loopback that calls the calculator
// once and then answers.
class AgentSessionTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        tools = std::make_shared<ToolService>(env->chat().stores);
        registry = std::make_shared<ChatSessionRegistry>(env->chat(), ChatToolsWiring{tools, {}});
        // Each turn takes two requests: the odd one is answered with a calculator call, and the
        // even one, which brings the result, with the final text.
        server.setHandler([this](const Server::Request&) {
            if (server.requests().size() % 2 == 1)
                return SSE_CUT(test::openAICallTurn({}, QStringLiteral("call_1"), QStringLiteral("calculator"),
                                                    Json{{"operation", "multiply"}, {"a", 15}, {"b", 27}}),
                               9);
            return SSE_CUT(test::openAITextTurn(QStringLiteral("15 × 27 = 405")), 4);
        });
        AppStores& storage = env->stores();
        const Json api = {{"id", "api1"},         {"name", "Agent"},
                          {"apiSpec", "openai"},  {"apiBaseUrl", toStd(server.url("/v1"))},
                          {"apiKey", "sk-agent"}, {"chatModel", "m1"},
                          {"agentMode", "true"},  {"visionModel", "v1"}};
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
        // One tool is switched on and one off, so the tool list shows that the chat's own choice
        // is followed.
        record = {{"id", "calc"},
                  {"title", "Sums"},
                  {"enabled_tools", {{"calculator", true}, {"scrape_webpage", false}}},
                  {"api", ApiConfigStore::withoutApiKeys(QCoro::waitFor(storage.apiConfigs().getApiConfigs())[0])}};
        QCoro::waitFor(storage.chats().saveChatMetaData(record));
    }
    void TearDown() override {
        registry.reset();
        EXPECT_TRUE(test::waitForDetachedWork());
        AppTest::TearDown();
    }

    // Gives an empty list both for an agent without tools and for a service that is no agent. A
    // test that expects no tools must check the type separately.
    static QStringList toolNames(const std::shared_ptr<AIService>& service) {
        QStringList out;
        if (auto* agent = dynamic_cast<AgentService*>(service.get()))
            for (const AgentTool& t : agent->tools()) out << t.name;
        return out;
    }

    Server server;
    Json record;
    std::shared_ptr<ToolService> tools;
    std::shared_ptr<ChatSessionRegistry> registry;
};

}  // namespace

TEST_F(AgentSessionTest, TheChatAndVisionAgentsShareTheChatsToolsAndATurnRunsThem) {
    auto session = registry->acquire(record);
    QCoro::waitFor(session->start());
    // A reference and not a copy, so the checks after the settings change see the session's
    // current services.
    const ChatSessionState& state = session->state();
    ASSERT_NE(dynamic_cast<AgentService*>(state.chatService.get()), nullptr);
    EXPECT_EQ(toolNames(state.chatService), QStringList({"calculator"}));
    EXPECT_EQ(toolNames(state.visionService), QStringList({"calculator"}));
    // The type is checked first because an empty tool list alone would also fit a plain service.
    // The summary service is an agent that has no tools.
    ASSERT_NE(dynamic_cast<AgentService*>(state.summaryService.get()), nullptr);
    EXPECT_TRUE(toolNames(state.summaryService).isEmpty());

    QCoro::waitFor(session->sendText(QStringLiteral("Calculate 15 * 27")));
    const Json stored = QCoro::waitFor(session->messages().getAllMessages());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["content"], "15 × 27 = 405");
    // One request brought the tool call and the other carried its result back. The stored
    // conversation still has just two messages, the question and the final answer.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-agent") << "the key from the secure store";
    const Json second = test::bodyOf(server.requests()[1].body);
    const Json& toolMessage = second["messages"].back();
    EXPECT_EQ(toolMessage["role"], "tool");
    // The tool's result travels as JSON text inside the message content, so it is parsed once more
    // before the value 15 * 27 = 405 can be read.
    EXPECT_EQ(Json::parse(toolMessage["content"].get<std::string>())["result"], 405.0);

    // A saved change of the settings builds the services anew, once.
    const int builds = session->serviceBuilds();
    // Holding the old service keeps it alive, so its address cannot be reused and the comparison
    // below really tells the two apart.
    const auto oldChat = state.chatService;
    Json changed = record;
    // With agent mode off, the rebuilt chat service is no longer an agent, which the last check
    // confirms by its type.
    changed["api"]["agentMode"] = "false";
    QCoro::waitFor(session->applySavedSettings(changed));
    EXPECT_EQ(session->serviceBuilds(), builds + 1);
    EXPECT_NE(state.chatService, oldChat);
    EXPECT_EQ(dynamic_cast<AgentService*>(state.chatService.get()), nullptr);
}
