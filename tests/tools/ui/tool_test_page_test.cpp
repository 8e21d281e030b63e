/*
 * Checks the tool test page through its log lines, its tool lists and the state of its prompt
 * field. The fixture stores one API configuration that points at a scripted loopback model; a test
 * then adds MCP servers and calls open(), which returns once the page has initialized. Servers
 * must be in the store before open(), because the page looks them up while it initializes. One
 * test runs without servers and with a fixed clock, the other mixes a working, an invalid and a
 * silent server.
 */
#include "tools/ui/tool_test_page.h"
#include "storage/chat_services.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "support/agent_wire.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"
#include "support/store_seeds.h"
#include "tools/mcp/mcp_fixture.h"
#include "tools/mcp/mcp_server_config.h"
#include "tools/tool_service.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class ToolTestPageTest : public test::RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        useLanguage("en");
        tools = std::make_shared<ToolService>(env->chat().stores);
        // The scripted model has the echo tool repeat "hey" and puts "It said " before the tool's
        // answer, which gives "It said Echo: hey".
        test::scriptEchoingModel(model, QStringLiteral("hey"), QStringLiteral("It said "));
        const Json config = {{"id", "api1"}, {"name", "Agent"},  {"apiSpec", "openai"}, {"apiBaseUrl", toStd(model.url("/v1"))},
                             {"apiKey", "sk-test"}, {"chatModel", "m1"}, {"agentMode", "true"}};
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({config}))));
        api = ApiConfigStore::withoutApiKeys(config);
    }
    void addServer(const char* id, const char* name, const QString& url) {
        McpServerConfig c;
        c.id = QString::fromLatin1(id);
        c.name = QString::fromLatin1(name);
        c.url = url;
        c.isActive = true;
        // The counter moves each server one second further ahead (1, 2, 3), so servers inserted
        // within the same instant still get distinct, rising times.
        c.createdAt = c.updatedAt = QDateTime::currentDateTime().addSecs(++added);
        QCoro::waitFor(env->stores().mcpServers().insertMcpServer(c.toRow()));
    }
    ToolTestPage* open(int limitMs = 3000, std::function<QDateTime()> clock = {}) {
        auto* page = new ToolTestPage(QStringLiteral("chat1"), api,
                                      ToolTestPage::Deps{tools, env->chat().stores, std::move(clock), limitMs});
        nav->push(new QWidget);  // the chat page it returns to
        nav->push(page);
        QCoro::waitFor(page->whenInitialized());
        return page;
    }
    // A line starts with a time such as "09:05:07 ", eight characters and a space, so mid(9)
    // leaves the message. The whole message must match, not a part of it.
    static bool logged(ToolTestPage* page, const QString& text) {
        for (const QString& line : page->logs())
            if (line.mid(9) == text) return true;
        return false;
    }
    // Gives the first match or -1, for tests that also care which line comes next.
    static int indexOf(ToolTestPage* page, const QString& text) {
        for (int i = 0; i < page->logs().size(); ++i)
            if (page->logs()[i].mid(9) == text) return i;
        return -1;
    }

    std::shared_ptr<ToolService> tools;
    LoopbackHttpServer model;
    Json api;
    int added = 0;
};

TEST_F(ToolTestPageTest, WithoutActiveServersTheMcpTabHasNoAgent) {
    // The fixed clock makes the time prefix predictable, and its single-digit parts show the
    // padding: 9:05:07 becomes "09:05:07".
    auto* page = open(3000, [] { return QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7)); });
    EXPECT_TRUE(page->logs().first().startsWith(QStringLiteral("09:05:07 ")));
    EXPECT_TRUE(logged(page, QStringLiteral("🔍 Full text search available: ❌")));
    EXPECT_TRUE(logged(page, QStringLiteral("📡 Found 0 active MCP servers")));
    EXPECT_TRUE(logged(page, QStringLiteral("📋 Total MCP tools: 0")));
    EXPECT_TRUE(logged(page, QStringLiteral("⚠️ No available MCP tools, skipping MCP AgentService creation")));
    // The log has just said that full text search is unavailable, so the tool that depends on it
    // must not be offered either.
    for (const AgentTool& t : page->basicTools()) EXPECT_NE(t.name, QStringLiteral("search_chat_history"));

    auto* prompt = page->findChild<QPlainTextEdit*>("toolTestPrompt");
    // Spaces alone count as no prompt. The text stays in the field, unlike after a successful run,
    // which clears it.
    prompt->setPlainText(QStringLiteral("   "));
    QCoro::waitFor(page->testTool());
    EXPECT_EQ(page->logs().last().mid(9), QStringLiteral("⚠️ Please enter a test prompt"));
    EXPECT_EQ(prompt->toPlainText(), QStringLiteral("   "));

    page->setCurrentTab(1);
    // A non-blank prompt makes sure that the missing agent, and not the prompt check, is what
    // stops both modes.
    prompt->setPlainText(QStringLiteral("hello"));
    QCoro::waitFor(page->testTool());
    EXPECT_EQ(page->logs().last().mid(9), QStringLiteral("❌ The agent service is not set up"));
    QCoro::waitFor(page->testStreamMode());
    EXPECT_EQ(page->logs().last().mid(9), QStringLiteral("❌ The agent service is not set up"));
    // The same line carries the same mark in either language.
    useLanguage("zh");
    // The page was opened in English, so this shows that messages are translated when they are
    // logged, not when the page is built.
    QCoro::waitFor(page->testTool());
    EXPECT_EQ(page->logs().last().mid(9), QStringLiteral("❌ AgentService 未初始化"));
    useLanguage("en");
}

TEST_F(ToolTestPageTest, BadAndSlowServersAreLoggedAndTheOthersStillListed) {
    LoopbackHttpServer silent;
    // The request is left hanging, so only the page's own limit can end the wait for this server.
    silent.setHandler([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response r;
        r.hang = true;
        return r;
    });
    auto everything = test::NodeMcpServer::everything();
    ASSERT_TRUE(everything->started());
    addServer("ev", "Everything", everything->url());
    addServer("ftp", "Files", QStringLiteral("ftp://example.org/mcp"));
    addServer("slow", "Silent", silent.url(QStringLiteral("/mcp")));
    // One limit for every server: the silent one runs into it, the working one must answer
    // within it even on a busy machine, where a fresh server's first listing takes seconds.
    auto* page = open(5000);
    EXPECT_TRUE(logged(page, QStringLiteral("❌ Connecting to server Files failed: Invalid URL: ftp://example.org/mcp")));
    const int timeout = indexOf(page, QStringLiteral("⏰ Server Silent timeout"));
    ASSERT_GE(timeout, 0);
    // A server that times out is treated as one with an empty tool list, and that line must follow
    // the timeout directly.
    EXPECT_EQ(page->logs()[timeout + 1].mid(9), QStringLiteral("⚠️ Server Silent offers no tools"));
    ASSERT_FALSE(page->mcpTools().isEmpty()) << page->logs().join(u'\n').toStdString();
    EXPECT_EQ(page->mcpTools().first().name, QStringLiteral("echo"));
    EXPECT_TRUE(logged(page, QStringLiteral("🎯 The agent with the MCP tools is ready")));

    // A normal test on the MCP tab: the model calls echo through the listed tool.
    page->setCurrentTab(1);
    auto* prompt = page->findChild<QPlainTextEdit*>("toolTestPrompt");
    prompt->setPlainText(QStringLiteral("Echo hey"));
    QCoro::waitFor(page->testTool());
    EXPECT_TRUE(logged(page, QStringLiteral("✅ Received response: It said Echo: hey")));
    // Success empties the prompt and leaves the button usable for another run.
    EXPECT_TRUE(prompt->toPlainText().isEmpty());
    EXPECT_TRUE(page->findChild<QPushButton*>("toolTestNormal")->isEnabled());

    // The listing's session ended after the listing; the call opened another, which ends with the page.
    const QString ended = QStringLiteral("Received session termination request");
    // The server is a separate process, so its output is polled, not read once.
    EXPECT_TRUE(test::waitUntil([&] { return everything->count(ended) == 1; }));
    nav->pop();
    // Deferred deletes are not handled by merely processing events outside a running event loop.
    // Delivering them here destroys the popped page, and with it the session that the call opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(test::waitUntil([&] { return everything->count(ended) == 2; }));
}

}  // namespace
