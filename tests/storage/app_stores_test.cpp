// One world's set of record stores: what each store answers before anything was stored, and how
// a set is built over given rows.
#include "storage/stores/app_stores.h"

#include "core/async.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "support/db_test_support.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

// Checks a world's record stores from the outside: what they answer when nothing was stored, how
// the choice of a configuration falls back, and that reads still under way are answered before the
// world is destroyed. The fixture's env owns that world, and the tests reach the stores through
// env->stores(). One test builds a second set over rows of its own and the same preferences, to
// show which data belongs to a set and which is shared.
class AppStoresTest : public test::AppTest {};

}  // namespace

TEST_F(AppStoresTest, ActiveDefaultAndLivePageConfigurations) {
    ApiConfigStore& apis = env->stores().apiConfigs();
    PreferenceValueStore& prefs = env->stores().preferences();
    // Reads the chosen id from the preferences at each call, so the checks below see every change
    // of that choice.
    auto livePageConfig = [&] { return QCoro::waitFor(apis.getConfigOrActive(prefs.getLivePageApiConfigId())); };
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(
        apis,
        Json::parse(R"([{"id":"a","apiKey":"ka","isActive":"false"},{"id":"b","apiKey":"kb","isActive":"false"}])"))));
    // With no active record, the active lookup gives an empty object, while the default lookup
    // falls back to the first in the list.
    EXPECT_TRUE(QCoro::waitFor(apis.getActiveApiConfig()).empty());
    EXPECT_EQ(QCoro::waitFor(apis.getDefaultApiConfig())["id"], "a");
    EXPECT_TRUE(livePageConfig().empty());
    prefs.setLivePageApiConfigId(QString("b"));
    // A chosen id is enough: b is found although it is not active.
    EXPECT_EQ(livePageConfig()["apiKey"], "kb");
    prefs.setLivePageApiConfigId(QString("gone"));
    // An id that matches no record gives an empty object here, where none is active; the first
    // record is not taken in its place.
    EXPECT_TRUE(livePageConfig().empty());
}

// Reads a page asked for just before its world goes (a test's end, preferences opened again) are
// answered while the stores live. The database's worker outlives the stores, and a store's
// coroutine resumes into its store: these answers used to land in the next world, inside freed
// stores (a crash about one run in a dozen on a loaded machine).
TEST_F(AppStoresTest, ReadsAskedJustBeforeTheWorldGoesAreAnsweredWhileItLives) {
    McpServerStore& servers = env->stores().mcpServers();
    test::sync(servers.insertMcpServer(Json{{"id", "s1"},
                                            {"name", "Wiki"},
                                            {"url", "https://example.org/mcp"},
                                            {"headers", R"({"X-Key":"v"})"},
                                            {"is_active", true},
                                            {"created_at", "2025-01-01T00:00:00.000"},
                                            {"updated_at", "2025-01-01T00:00:00.000"}}));
    // Shared with every coroutine, so the counter can still be read after the world is gone.
    auto answered = std::make_shared<int>(0);
    // The store and the counter are parameters and not captures: a coroutine keeps its parameters
    // in its own frame, but captures stay in the lambda object.
    auto read = [](McpServerStore& store, std::shared_ptr<int> answered) -> QCoro::Task<void> {
        const Json row = co_await store.getMcpServer(QStringLiteral("s1"));
        // Counts an answer only when the row came back with its headers intact; an empty or
        // partial answer leaves the count short of 20.
        if (row.is_object() && row.value("headers", std::string()) == R"({"X-Key":"v"})") ++*answered;
    };
    // The reads are started without being waited for, so they can still be open when the world is
    // destroyed on the next line.
    for (int i = 0; i < 20; ++i) fireAndForget(read(servers, answered));
    // env is null after this, so what follows may use just the counter.
    env.reset();
    EXPECT_EQ(*answered, 20);
}

TEST_F(AppStoresTest, DefaultsOfEveryPreferenceKey) {
    const PreferenceValueStore& s = env->stores().preferences();
    EXPECT_FALSE(s.getSystemPrompt().has_value());
    EXPECT_EQ(s.getHistoryCount(), 10);
    EXPECT_EQ(s.getMaxTokens(), 10000);
    EXPECT_FALSE(s.getEnableTemperature());
    EXPECT_EQ(s.getTemperature(), 0.0);
    EXPECT_EQ(s.getGroupChatHistoryCount(), 20);
    EXPECT_EQ(s.getGroupChatMaxTokens(), 20000);
    EXPECT_EQ(s.getChatMessagePageSize(), 100);
    // Unset choices are present as null and are not left out, which the comparison of the whole
    // dump makes sure of.
    EXPECT_EQ(
        QCoro::waitFor(s.getMomentsConfig()).dump(),
        R"({"maxChatRecords":20,"enableImageGeneration":false,"unsplashAccessKey":"","selectedApiId":null,"selectedChatId":null})");
    EXPECT_FALSE(s.isFloatingBallEnabled());
    EXPECT_DOUBLE_EQ(s.getFloatingBallAlpha(), 0.3);
    EXPECT_FALSE(s.getFloatingBallPosition().has_value());
    EXPECT_FALSE(s.getFloatingBallLastRoute().has_value());
    EXPECT_TRUE(s.getSearchKeywordHistory().isEmpty());
    EXPECT_TRUE(s.getShortcutFavorites().isEmpty());
    EXPECT_FALSE(s.getCloudChatSyncEnabled());
    // The address itself is not fixed by this test, just that there is one.
    EXPECT_FALSE(s.getCloudApiBaseUrl().isEmpty());
    EXPECT_FALSE(s.isLabEnabled());
    EXPECT_FALSE(s.getGroupChatEnabled());
    EXPECT_FALSE(s.getLivePageApiConfigId().has_value());
    // Settings that hold JSON answer with an empty object or array when absent, so a caller can
    // walk them without a check for null.
    EXPECT_EQ(s.getLivePageEnvVariables(), Json::object());
    EXPECT_FALSE(s.getDefaultDisplaySettings().has_value());
    EXPECT_EQ(env->stores().prompts().getCustomPrompts(), Json::object());
    EXPECT_EQ(s.getCommonTexts(), Json::array());
    EXPECT_EQ(s.getDraftMessage("c1"), "");
    EXPECT_EQ(env->stores().roles().getRoleConfigs(), Json::array());
    EXPECT_EQ(env->stores().roles().getMaskConfigs(), Json::array());
    EXPECT_EQ(env->stores().prompts().getInjectedPrompts(), Json::array());
    EXPECT_TRUE(s.getNotebookAutoLoadCategories("c1").isEmpty());
    // The hours are reals and are dumped as such, 9.0 and not 9.
    EXPECT_EQ(s.getMomentsAutoConfig("r1").dump(),
              R"({"enabled":false,"groups":[{"hour":9.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})");
}

TEST_F(AppStoresTest, ASetOverRowsOfItsOwnKeepsItsChatsApartAndSharesThePreferences) {
    // Held by the test as well as by the set, so that the test can look into the rows directly.
    auto rows = std::make_shared<test::FakeChatRowStore>();
    // The world's preference file, borrowed: the test's world keeps it.
    const std::shared_ptr<PreferenceStore> prefs(std::shared_ptr<PreferenceStore>(), &env->stores().preferenceStore());
    // The pointer to the preferences owns nothing, so this set must go before env does; as a local
    // of the test it does. The two null arguments are enough here, as just chats and preferences
    // are used.
    AppStores own(prefs, nullptr, nullptr, rows);
    QCoro::waitFor(own.chats().saveChatMetaData(Json{{"id", "c1"}, {"title", "Mine"}}));
    // The chat must reach the given rows, and the check after it shows that the world's own chats
    // stay empty.
    EXPECT_EQ(rows->chats["c1"]["title"], "Mine");
    EXPECT_TRUE(QCoro::waitFor(env->stores().chats().getChatConfigs()).empty());
    // Preferences are the same file either way.
    own.preferences().saveGroupChatEnabled(true);
    EXPECT_TRUE(env->stores().preferences().getGroupChatEnabled());
}
