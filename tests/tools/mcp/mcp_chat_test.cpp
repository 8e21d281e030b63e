/*
 * Plays one whole agent-mode turn against a real MCP server process and a scripted model. SetUp
 * starts the servers first, because their addresses go into the stored rows, then saves the API
 * configuration and the chat record. The test acquires a session from that record and sends one
 * text; the scripted model asks for `echo`, the node server runs it, and the second model answer
 * quotes the result. What happened is read from the stored messages, the model's recorded
 * requests, a request counter and the node server's output.
 */
#include "ai/agent/agent_service.h"
#include "chat/session/chat_session_registry.h"
#include "storage/chat_services.h"
#include "storage/db_chat_row_store.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/mcp_server_store.h"
#include "support/agent_wire.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"
#include "tools/mcp/mcp_fixture.h"
#include "tools/mcp/mcp_server_config.h"

#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// An agent-mode chat whose record enables the everything server; another active server the chat
// did not choose stands by. The model on loopback calls `echo`, then answers with what it got.
class McpChatTest : public test::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        m_everything = test::NodeMcpServer::everything();
        ASSERT_TRUE(m_everything->started());
        // Every request is counted before it is answered with 500, so contact shows up even if the
        // chat copes with the failure.
        m_other.setHandler([this](const LoopbackHttpServer::Request&) {
            ++otherRequests;
            return LoopbackHttpServer::Response::text("", 500);
        });
        test::scriptEchoingModel(m_model, QStringLiteral("hi"), QStringLiteral("The server said "));
        AppStores& storage = env->stores();
        addServer(storage, "ev", "Everything", m_everything->url());
        addServer(storage, "other", "Other", m_other.url(QStringLiteral("/mcp")));
        const Json api = {{"id", "api1"},        {"name", "Agent"},       {"apiSpec", "openai"},
                          {"apiBaseUrl", toStd(m_model.url("/v1"))},        {"apiKey", "sk-agent"},
                          {"chatModel", "m1"},   {"agentMode", "true"}};
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
        // The map holds three cases: a server switched on, one switched off, and an id that has no
        // row in the store. The last must not keep the chat from starting.
        record = {{"id", "mcpchat"},
                  {"title", "Echoes"},
                  {"enabled_mcp_servers", {{"ev", true}, {"other", false}, {"deleted-server", true}}},
                  {"api", ApiConfigStore::withoutApiKeys(QCoro::waitFor(storage.apiConfigs().getApiConfigs())[0])}};
        QCoro::waitFor(storage.chats().saveChatMetaData(record));
    }
    void TearDown() override {
        // Detached work gets its chance to finish before the base class takes the environment
        // down.
        EXPECT_TRUE(test::waitForDetachedWork());
        AppTest::TearDown();
    }

    static void addServer(AppStores& storage, const char* id, const char* name, const QString& url) {
        McpServerConfig c;
        c.id = QString::fromLatin1(id);
        c.name = QString::fromLatin1(name);
        c.url = url;
        c.isActive = true;
        c.createdAt = c.updatedAt = QDateTime::currentDateTime();
        QCoro::waitFor(storage.mcpServers().insertMcpServer(c.toRow()));
    }

    std::unique_ptr<test::NodeMcpServer> m_everything;
    LoopbackHttpServer m_other;
    LoopbackHttpServer m_model;
    int otherRequests = 0;
    Json record;
};

TEST_F(McpChatTest, TheChatCallsTheToolsOfTheServersItEnabledOnce) {
    auto session = env->sessions().acquire(record);
    QCoro::waitFor(session->start());
    QCoro::waitFor(session->sendText(QStringLiteral("Say hi through the echo tool")));

    const Json stored = QCoro::waitFor(session->messages().getAllMessages());
    // The user's text and the final answer are the two messages; the tool round adds no message of
    // its own.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["content"], "The server said Echo: hi");
    // The first request is answered with the tool call, the second carries the tool's result and
    // is answered with the text.
    ASSERT_EQ(m_model.requests().size(), 2);
    const Json first = parseJson(m_model.requests()[0].body).value_or(Json());
    int echoes = 0;
    for (const Json& tool : first["tools"])
        if (tool["function"]["name"] == "echo") ++echoes;
    EXPECT_EQ(echoes, 1) << "offered once";
    EXPECT_EQ(otherRequests, 0) << "a server the chat did not enable is not contacted";

    session->dispose();
    // The session to the server ends in the background after dispose, so the server's output is
    // polled instead of read once.
    EXPECT_TRUE(test::waitUntil(
        [&] { return m_everything->count(QStringLiteral("Received session termination request")) >= 1; }));
}

}  // namespace
