// The record store under its known names: its operations reach the stores of the world.
#include "storage/storage_service.h"

#include "storage/db_chat_row_store.h"
#include "storage/storage_error.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

// The tests get their handles from one helper, so two handles in a test share plug-ins but no
// handle state.
class StorageServiceTest : public test::AppTest {
protected:
    // Builds a new handle on each call, over the environment's preferences and secure store. A
    // test can therefore write through one handle and read through another.
    StorageService store() { return StorageService(&env->preferences(), &env->secureStore()); }
};

}  // namespace

TEST_F(StorageServiceTest, ActiveDefaultAndLivePageConfigurations) {
    auto s = store();
    // The flags are the text "false", not booleans. A check that took a non-empty string for true
    // would make an entry active and break the next expectation.
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(
        Json::parse(R"([{"id":"a","apiKey":"ka","isActive":"false"},{"id":"b","apiKey":"kb","isActive":"false"}])"))));
    EXPECT_TRUE(QCoro::waitFor(s.getActiveApiConfig()).empty());
    // With no active entry the default falls back to the first one in the list, while the active
    // lookup above stays empty.
    EXPECT_EQ(QCoro::waitFor(s.getDefaultApiConfig())["id"], "a");
    EXPECT_TRUE(QCoro::waitFor(s.getLivePageApiConfig()).empty());
    s.setLivePageApiConfigId(QString("b"));
    EXPECT_EQ(QCoro::waitFor(s.getLivePageApiConfig())["apiKey"], "kb");
    // An id that matches no entry gives an empty object. Unlike the default lookup, this one must
    // not fall back to another configuration.
    s.setLivePageApiConfigId(QString("gone"));
    EXPECT_TRUE(QCoro::waitFor(s.getLivePageApiConfig()).empty());
}

TEST_F(StorageServiceTest, DefaultsOfEveryPreferenceKey) {
    auto s = store();
    // Nothing has been saved yet, so each getter answers its built-in value. Optional results stay
    // unset, which callers can tell apart from a stored empty value.
    EXPECT_FALSE(s.getSystemPrompt().has_value());
    EXPECT_EQ(s.getHistoryCount(), 10);
    EXPECT_EQ(s.getMaxTokens(), 10000);
    EXPECT_FALSE(s.getEnableTemperature());
    EXPECT_EQ(s.getTemperature(), 0.0);
    EXPECT_EQ(s.getGroupChatHistoryCount(), 20);
    EXPECT_EQ(s.getGroupChatMaxTokens(), 20000);
    EXPECT_EQ(s.getChatMessagePageSize(), 100);
    // Comparing the dumped text pins the key order and the explicit nulls as well as the values.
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
    // Only the presence of a built-in address is checked, so the address can change without
    // breaking this test.
    EXPECT_FALSE(s.getCloudApiBaseUrl().isEmpty());
    EXPECT_FALSE(s.isLabEnabled());
    EXPECT_FALSE(s.getGroupChatEnabled());
    EXPECT_FALSE(s.getLivePageApiConfigId().has_value());
    EXPECT_EQ(s.getLivePageEnvVariables(), Json::object());
    EXPECT_FALSE(s.getDefaultDisplaySettings().has_value());
    EXPECT_EQ(s.getCustomPrompts(), Json::object());
    EXPECT_EQ(s.getCommonTexts(), Json::array());
    EXPECT_EQ(s.getDraftMessage("c1"), "");
    EXPECT_EQ(s.getRoleConfigs(), Json::array());
    EXPECT_EQ(s.getMaskConfigs(), Json::array());
    EXPECT_EQ(s.getInjectedPrompts(), Json::array());
    EXPECT_TRUE(s.getNotebookAutoLoadCategories("c1").isEmpty());
    // The hours must stay floating point: an integer 9 would be dumped as 9, not 9.0, and the
    // texts would differ.
    EXPECT_EQ(s.getMomentsAutoConfig("r1").dump(),
              R"({"enabled":false,"groups":[{"hour":9.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})");
}

TEST_F(StorageServiceTest, HandlesOverTheWorldsPlugInsShareItsStoresAndOthersHaveTheirOwn) {
    // The addresses are compared, since equal contents would not prove that both handles work on
    // the same stores object.
    EXPECT_EQ(&StorageService().stores(), &env->stores());
    EXPECT_EQ(&store().stores(), &env->stores());

    // Rows of its own give a handle stores of its own: its chats go there, the world's stay apart.
    auto rows = std::make_shared<test::FakeChatRowStore>();
    StorageService own(&env->preferences(), &env->secureStore(), rows);
    EXPECT_NE(&own.stores(), &env->stores());
    QCoro::waitFor(own.saveChatMetaData(Json{{"id", "c1"}, {"title", "Mine"}}));
    // Reads the fake's map directly, so the check doesn't depend on the handle that wrote the row.
    EXPECT_EQ(rows->chats["c1"]["title"], "Mine");
    EXPECT_TRUE(QCoro::waitFor(store().getChatConfigs()).empty());
    // Preferences are the same file either way.
    own.saveGroupChatEnabled(true);
    EXPECT_TRUE(store().getGroupChatEnabled());
}

TEST_F(StorageServiceTest, ATaskOutlivesTheHandleThatStartedIt) {
    // A temporary handle with stores of its own: the write is still running on the database's
    // thread when the handle is gone, and must finish against stores that are still there.
    auto rows = std::make_shared<DbChatRowStore>(env->root() + QStringLiteral("/own.db"));
    // The temporary handle is destroyed at the end of this statement, before anything waits for
    // the task. The task itself has to keep alive whatever it still needs.
    auto saving = StorageService(&env->preferences(), &env->secureStore(), rows)
                      .saveChatMetaData(Json{{"id", "c1"}, {"title", "Kept"}});
    QCoro::waitFor(std::move(saving));
    // The test still holds the row store, so it can read the row back without a handle.
    EXPECT_EQ(QCoro::waitFor(rows->getChatRecordWithoutMessages(QStringLiteral("c1")))["title"], "Kept");
    // The test opened this database itself, so it also closes it, and waits for that before the
    // fixture is torn down.
    QCoro::waitFor(rows->database().close());
}
