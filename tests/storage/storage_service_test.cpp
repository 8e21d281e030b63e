#include "storage/storage_service.h"

#include "storage/storage_error.h"
#include "storage_test_support.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

class StorageServiceTest : public test::AppTest {
protected:
    StorageService store() { return StorageService(&env->preferences(), &env->secureStore()); }
};

Json keyOrder(const Json& obj) {
    Json keys = Json::array();
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST_F(StorageServiceTest, AbsentApiConfigsGiveOneBuiltInActiveConfigurationThatIsNotStored) {
    auto s = store();
    const Json configs = QCoro::waitFor(s.getApiConfigs());
    ASSERT_EQ(configs.size(), 1u);
    const Json& c = configs[0];
    EXPECT_EQ(keyOrder(c).dump(),
              R"(["id","name","apiSpec","apiKey","apiBaseUrl","chatModel","embeddingModel","embeddingApiUrl",)"
              R"("embeddingApiKey","summaryModel","summaryApiUrl","summaryApiKey","speechModel","speechModelParams",)"
              R"("imageModel","imageModelParams","imageApiUrl","imageApiKey","asrModel","asrModelParams","asrApiUrl",)"
              R"("asrApiKey","isActive"])");
    EXPECT_EQ(c["id"], "siliconflow");
    EXPECT_EQ(c["name"], "Swipe left to edit name and key");
    EXPECT_EQ(c["apiSpec"], "openai");
    EXPECT_EQ(c["apiKey"], "");
    EXPECT_EQ(c["chatModel"], "deepseek-ai/DeepSeek-V3");
    EXPECT_EQ(c["embeddingModel"], "BAAI/bge-m3");
    EXPECT_EQ(c["summaryModel"], "");
    EXPECT_EQ(c["isActive"], "true");
    EXPECT_FALSE(env->preferences().contains("api_configs"));

    // A stored empty list stays empty, and there is then no default configuration.
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(Json::array())));
    EXPECT_TRUE(QCoro::waitFor(s.getApiConfigs()).empty());
    EXPECT_EQ(test::failureOf(s.getDefaultApiConfig()), "No API configs");
}

TEST_F(StorageServiceTest, ApiKeysLiveInSecureStorageAndReadBackIntoTheRecord) {
    auto s = store();
    Json a = Json::parse(R"({"id":"a","name":"Main","apiSpec":"openai","apiKey":"sk-main-SECRET-1",)"
                         R"("embeddingApiKey":"sk-embed-SECRET-2","speechApiKey":"","temperature":"0.0",)"
                         R"("visionApiKey":"sk-vision-SECRET-3","isActive":"false"})");
    Json b = Json::parse(R"({"id":"b","name":"Other","apiKey":"sk-other-SECRET-4","isActive":"true"})");
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(Json::array({a, b}))));

    const QString file = test::preferenceFileText(*env);
    EXPECT_FALSE(file.contains("SECRET")) << file.toStdString();
    // The stored records keep their shape and order, with the key values empty.
    EXPECT_EQ(env->preferences().getString("api_configs").value_or(QString()).toStdString(),
              R"([{"id":"a","name":"Main","apiSpec":"openai","apiKey":"","embeddingApiKey":"","speechApiKey":"",)"
              R"("temperature":"0.0","visionApiKey":"","isActive":"false"},)"
              R"({"id":"b","name":"Other","apiKey":"","isActive":"true"}])");
    EXPECT_EQ(
        env->secureStore().values.value("api_config/a"),
        R"({"apiKey":"sk-main-SECRET-1","embeddingApiKey":"sk-embed-SECRET-2","visionApiKey":"sk-vision-SECRET-3"})");

    env->reopenPreferences();
    auto again = StorageService(&env->preferences(), &env->secureStore());
    const Json read = QCoro::waitFor(again.getApiConfigs());
    EXPECT_EQ(read[0].dump(), a.dump());
    EXPECT_EQ(read[1].dump(), b.dump());
    EXPECT_EQ(QCoro::waitFor(again.getDefaultApiConfig())["apiKey"], "sk-other-SECRET-4");

    // Clearing a key and dropping a configuration take their secrets along.
    a["embeddingApiKey"] = "";
    ASSERT_TRUE(QCoro::waitFor(again.saveApiConfigs(Json::array({a}))));
    EXPECT_EQ(env->secureStore().values.value("api_config/a"),
              R"({"apiKey":"sk-main-SECRET-1","visionApiKey":"sk-vision-SECRET-3"})");
    EXPECT_FALSE(env->secureStore().values.contains("api_config/b"));
    EXPECT_EQ(QCoro::waitFor(again.getApiConfigs())[0]["apiKey"], "sk-main-SECRET-1");
}

TEST_F(StorageServiceTest, KeyThatCannotBeStoredSecurelyIsNeverWrittenInTheClear) {
    auto s = store();
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(Json::parse(R"([{"id":"a","name":"Old","apiKey":""}])"))));
    env->secureStore().failing = true;
    EXPECT_FALSE(QCoro::waitFor(s.saveApiConfigs(Json::parse(R"([{"id":"a","name":"New","apiKey":"sk-SECRET"}])"))));
    EXPECT_FALSE(test::preferenceFileText(*env).contains("SECRET"));
    EXPECT_EQ(env->preferences().getString("api_configs"), QString(R"([{"id":"a","name":"Old","apiKey":""}])"));

    EXPECT_FALSE(QCoro::waitFor(s.saveMomentsUnsplashAccessKey("unsplash-SECRET")));
    env->secureStore().failing = false;
    EXPECT_TRUE(QCoro::waitFor(s.saveMomentsUnsplashAccessKey("unsplash-SECRET")));
    EXPECT_FALSE(test::preferenceFileText(*env).contains("SECRET"));
    EXPECT_EQ(QCoro::waitFor(s.getMomentsUnsplashAccessKey()), "unsplash-SECRET");
}

TEST_F(StorageServiceTest, ActiveDefaultAndLivePageConfigurations) {
    auto s = store();
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(
        Json::parse(R"([{"id":"a","apiKey":"ka","isActive":"false"},{"id":"b","apiKey":"kb","isActive":"false"}])"))));
    EXPECT_TRUE(QCoro::waitFor(s.getActiveApiConfig()).empty());
    EXPECT_EQ(QCoro::waitFor(s.getDefaultApiConfig())["id"], "a");
    EXPECT_TRUE(QCoro::waitFor(s.getLivePageApiConfig()).empty());
    s.setLivePageApiConfigId(QString("b"));
    EXPECT_EQ(QCoro::waitFor(s.getLivePageApiConfig())["apiKey"], "kb");
    s.setLivePageApiConfigId(QString("gone"));
    EXPECT_TRUE(QCoro::waitFor(s.getLivePageApiConfig()).empty());
}

TEST_F(StorageServiceTest, DefaultsOfEveryPreferenceKey) {
    auto s = store();
    EXPECT_FALSE(s.getSystemPrompt().has_value());
    EXPECT_EQ(s.getHistoryCount(), 10);
    EXPECT_EQ(s.getMaxTokens(), 10000);
    EXPECT_FALSE(s.getEnableTemperature());
    EXPECT_EQ(s.getTemperature(), 0.0);
    EXPECT_EQ(s.getGroupChatHistoryCount(), 20);
    EXPECT_EQ(s.getGroupChatMaxTokens(), 20000);
    EXPECT_EQ(s.getChatMessagePageSize(), 100);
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
    EXPECT_EQ(s.getMomentsAutoConfig("r1").dump(),
              R"({"enabled":false,"groups":[{"hour":9.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},)"
              R"({"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})");
}

TEST_F(StorageServiceTest, ValuesKeepTheirTypesAcrossARestart) {
    auto s = store();
    s.saveSystemPrompt("sys", 400, 12000, true, 1.0);
    s.saveFloatingBallPosition(10, 20.5);
    s.saveNotebookAutoLoadCategories("c1", {"b", "a", "b"});
    s.saveShortcutFavorites({"x", "y"});
    env->reopenPreferences();
    auto& p = env->preferences();
    EXPECT_TRUE(std::holds_alternative<qint64>(*p.get("history_count")));
    EXPECT_TRUE(std::holds_alternative<double>(*p.get("temperature")));
    EXPECT_TRUE(std::holds_alternative<bool>(*p.get("enable_temperature")));
    EXPECT_TRUE(std::holds_alternative<QStringList>(*p.get("shortcut_favorites")));
    EXPECT_EQ(p.getString("floating_ball_position"), QString(R"({"x":10.0,"y":20.5})"));
    EXPECT_EQ(p.getString("notebook_auto_load_categories_c1"), QString(R"(["b","a"])"));
    auto again = StorageService(&p, &env->secureStore());
    EXPECT_EQ(again.getHistoryCount(), 400);
    EXPECT_EQ(again.getTemperature(), 1.0);
    EXPECT_EQ(again.getFloatingBallPosition(), QPointF(10, 20.5));
}

TEST_F(StorageServiceTest, ClampsListsAndUndecodableValues) {
    auto s = store();
    struct Row {
        double in, stored;
    } alphas[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.45, 0.45}};
    for (const auto& row : alphas) {
        SCOPED_TRACE(row.in);
        s.setFloatingBallAlpha(row.in);
        EXPECT_DOUBLE_EQ(*env->preferences().getDouble("floating_ball_alpha"), row.stored);
    }

    for (int i = 1; i <= 21; ++i) s.saveSearchKeywordHistory(QString("k%1").arg(i));
    QStringList list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "k21");
    EXPECT_FALSE(list.contains("k1")) << "the oldest keyword is pushed out";
    s.saveSearchKeywordHistory("k10");
    list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "k10");
    EXPECT_EQ(list.count("k10"), 1);

    env->preferences().setString("moments_auto_config_r1", "{broken");
    EXPECT_EQ(s.getMomentsAutoConfig("r1")["groups"][1]["hour"], 13.0);
    env->preferences().setString("livepage_env_variables", R"({"A":5,"B":"x"})");
    EXPECT_EQ(s.getLivePageEnvVariables().dump(), R"({"A":"5","B":"x"})");
    env->preferences().setString("draft_messages", "not json");
    EXPECT_EQ(s.getDraftMessage("c"), "");
    s.saveDraftMessage("c", "");
    EXPECT_EQ(env->preferences().getString("draft_messages"), QString(R"({"c":""})"));

    s.saveMomentsSelectedChatId(QString(""));
    EXPECT_FALSE(env->preferences().contains("moments_selected_chat_id"));
    s.saveMomentsSelectedApiId(QString(""));
    EXPECT_EQ(env->preferences().getString("moments_selected_api_id"), QString(""));

    env->preferences().setString("role_configs", "[oops");
    EXPECT_THROW((void)s.getRoleConfigs(), StorageError) << "an unreadable role list is not mistaken for an empty one";
}

TEST_F(StorageServiceTest, InjectedPromptsGetUniqueClockIds) {
    auto s = store();
    ASSERT_TRUE(s.addInjectedPrompt(Json::parse(R"({"id":"mine","name":"p1"})")));
    ASSERT_TRUE(s.addInjectedPrompt(Json::parse(R"({"name":"p2"})")));
    const Json list = s.getInjectedPrompts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0]["id"], "mine");
    EXPECT_NE(list[0]["id"], list[1]["id"]) << "two prompts added in one millisecond";
    EXPECT_FALSE(s.updateInjectedPrompt(Json::parse(R"({"id":"nobody","name":"x"})")));
    EXPECT_EQ(s.getInjectedPrompts(), list);
    Json changed = list[1];
    changed["name"] = "p2b";
    EXPECT_TRUE(s.updateInjectedPrompt(changed));
    EXPECT_TRUE(s.deleteInjectedPrompt(toQ(list[0]["id"].get<std::string>())));
    EXPECT_EQ(s.getInjectedPrompts().dump(), Json::array({changed}).dump());
}
