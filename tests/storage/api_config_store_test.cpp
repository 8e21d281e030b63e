// API configurations and the keys they keep in the secure store.
#include "storage/stores/api_config_store.h"

#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "storage/storage_error.h"
#include "support/storage_test_support.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

class ApiConfigStoreTest : public test::StoreTest {};

Json keyOrder(const Json& obj) {
    Json keys = Json::array();
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST_F(ApiConfigStoreTest, AbsentApiConfigsGiveOneBuiltInActiveConfigurationThatIsNotStored) {
    ApiConfigStore& s = stores().apiConfigs();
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

TEST_F(ApiConfigStoreTest, TheBuiltInConfigurationIsNamedInTheInterfaceLanguage) {
    ApiConfigStore& s = stores().apiConfigs();
    auto nameIn = [&s](const char* code) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        return QCoro::waitFor(s.getApiConfigs())[0]["name"].get<std::string>();
    };
    const std::string chinese = nameIn("zh");
    const std::string english = nameIn("en");
    LocaleService::instance().reset();
    GlobalLocalizationService::instance().reset();
    EXPECT_EQ(chinese, "左滑编辑名称和密钥");
    EXPECT_EQ(english, "Swipe left to edit name and key");
}

TEST_F(ApiConfigStoreTest, ApiKeysLiveInSecureStorageAndReadBackIntoTheRecord) {
    ApiConfigStore& s = stores().apiConfigs();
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
    ApiConfigStore& again = stores().apiConfigs();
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

TEST_F(ApiConfigStoreTest, KeyThatCannotBeStoredSecurelyIsNeverWrittenInTheClear) {
    ApiConfigStore& s = stores().apiConfigs();
    ASSERT_TRUE(QCoro::waitFor(s.saveApiConfigs(Json::parse(R"([{"id":"a","name":"Old","apiKey":""}])"))));
    env->secureStore().failing = true;
    EXPECT_FALSE(QCoro::waitFor(s.saveApiConfigs(Json::parse(R"([{"id":"a","name":"New","apiKey":"sk-SECRET"}])"))));
    EXPECT_FALSE(test::preferenceFileText(*env).contains("SECRET"));
    EXPECT_EQ(env->preferences().getString("api_configs"), QString(R"([{"id":"a","name":"Old","apiKey":""}])"));
}
