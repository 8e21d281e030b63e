/*
 * Walks one window through the MCP server list, the add form and the tool test page, using mouse
 * clicks and key strokes against a Node server and a scripted loopback model. Widgets are found by
 * object name among the visible ones, and results that arrive later are awaited through a widget,
 * a toast or a log line. The steps build on each other: the server saved by the form and switched
 * on in the list is the one whose tools the last page offers, so their order matters.
 */
#include "core/ui/app_theme.h"
#include "core/ui/creator_routes.h"
#include "core/ui/toggle_switch.h"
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
#include "tools/tool_service.h"
#include "tools/ui/mcp_server_form_page.h"
#include "tools/ui/mcp_server_page.h"
#include "tools/ui/tool_test_page.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

// A person adds the everything server with a header, tests it, saves it, switches it on, and tries
// its tools on the tool test page, all by clicks and typing. With $VOREL_SHOTS set, each step
// leaves a picture there.
class McpWalkthroughTest : public test::RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    }
    void TearDown() override {
        // The style sheet belongs to the application object and would outlive this fixture, so it
        // is cleared before later tests in the same process run.
        qApp->setStyleSheet(QString());
        RolesTest::TearDown();
    }
    void shoot(const char* name) {
        const QString dir = qEnvironmentVariable("VOREL_SHOTS");
        // An unset variable reads as an empty string, so an ordinary run writes no pictures and
        // skips the wait below.
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        test::waitForShown(window.get());
        window->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
    template <typename T>
    T* shownChild(const char* name) {
        // Names may repeat across the window's pages, so the first visible match wins. Null means
        // that none is shown yet, which the waits in the test poll for.
        for (T* w : window->findChildren<T*>(QLatin1String(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // A failed ASSERT leaves only this helper; the test body goes on with the failure recorded.
    // The layout wait at the end lets the next lookup and click meet settled geometry.
    void click(const char* name) {
        auto* button = shownChild<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(test::waitForLayoutShown(window.get()));
    }
    // Key clicks insert at the cursor and do not replace what is there, so the field is expected
    // to be empty.
    void type(const char* name, const QString& text) {
        auto* field = shownChild<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name;
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

TEST_F(McpWalkthroughTest, AddTestSaveSwitchOnAndTryTheTools) {
    // The toasts and log lines are compared with English text, so the language is fixed before the
    // first page is built.
    useLanguage("en");
    auto everything = test::NodeMcpServer::everything();
    ASSERT_TRUE(everything->started());
    AppStores& storage = env->stores();

    nav->push(new McpServerPage(storage.mcpServers()), QLatin1String(routes::kCreatorMcp));
    ASSERT_TRUE(test::waitUntil([&] { return shownChild<QWidget>("mcpListEmpty") != nullptr; }));
    shoot("mcp-1-empty-list");
    click("mcpListAdd");
    ASSERT_TRUE(test::waitUntil([&] { return shownChild<QLineEdit>("mcpFormName") != nullptr; }));
    type("mcpFormName", "Everything");
    type("mcpFormUrl", everything->url());
    click("mcpFormAddFirstHeader");
    type("mcpFormHeaderKey", "X-Demo-Token");
    type("mcpFormHeaderValue", "demo-secret");
    click("mcpFormTest");
    ASSERT_TRUE(
        test::waitUntil([&] { return ToastUtils::rememberedText() == QStringLiteral("Connection test successful!"); }));
    shoot("mcp-2-form-tested");
    click("mcpFormSave");
    ASSERT_TRUE(test::waitUntil([&] { return shownChild<QWidget>("mcpServerCard") != nullptr; }));
    click("mcpServerActive");
    ASSERT_TRUE(test::waitUntil([&] {
        return ToastUtils::rememberedText() == QStringLiteral("Everything status updated to MCP server active");
    }));
    shoot("mcp-3-list-active");
    // The row is read back from the store, not from the page: the switch is kept as the number 1
    // and the headers as JSON text, not as a nested object.
    const Json rows = QCoro::waitFor(storage.mcpServers().getAllMcpServers());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["is_active"], 1);
    EXPECT_EQ(rows[0]["headers"], R"({"X-Demo-Token":"demo-secret"})");

    LoopbackHttpServer model;
    test::scriptEchoingModel(model, QStringLiteral("walkthrough"), QStringLiteral("The tool answered: "));
    const Json api = {{"id", "api1"}, {"name", "Agent"}, {"apiSpec", "openai"}, {"apiBaseUrl", toStd(model.url("/v1"))},
                      {"apiKey", "sk-walk"}, {"chatModel", "m1"}, {"agentMode", "true"}};
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
    auto* page = new ToolTestPage(QStringLiteral("chat1"), ApiConfigStore::withoutApiKeys(api),
                                  ToolTestPage::Deps{std::make_shared<ToolService>(env->chat().stores), env->chat().stores, {}});
    nav->push(page);
    QCoro::waitFor(page->whenInitialized());
    page->setCurrentTab(1);
    ASSERT_FALSE(page->mcpTools().isEmpty());
    shoot("mcp-4-tool-test-mcp-tab");
    auto* prompt = shownChild<QPlainTextEdit>("toolTestPrompt");
    ASSERT_NE(prompt, nullptr);
    prompt->setFocus();
    QTest::keyClicks(prompt, QStringLiteral("Echo the word walkthrough"));
    click("toolTestNormal");
    // The click returns before the model has answered, so the log is polled. The echo tool turns
    // "walkthrough" into "Echo: walkthrough" and the model puts its prefix before that; endsWith
    // passes over the time at the start of the line.
    ASSERT_TRUE(test::waitUntil([&] {
        return !page->logs().isEmpty() &&
               page->logs().last().endsWith(QStringLiteral("The tool answered: Echo: walkthrough"));
    }));
    shoot("mcp-5-tool-test-reply");
    EXPECT_FALSE(everything->output().contains(QStringLiteral("demo-secret")));
}

}  // namespace
