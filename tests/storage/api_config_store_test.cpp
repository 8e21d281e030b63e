// API configurations and the keys they keep in the secure store.
#include "storage/stores/api_config_store.h"

#include "storage/storage_error.h"
#include "support/language_scope.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

// Drives the store of API configurations through its coroutines, waiting for each one with
// QCoro::waitFor. The tests compare three views of the same data: the records the store returns,
// the JSON text under the preference "api_configs", and the secure store's entries, named
// "api_config/" plus the record's id. The fixture's secure store can be made to refuse a write, to
// answer later, or to call back while a write runs, and this is how the tests reach the moment
// between reading the list and writing it back.
class ApiConfigStoreTest : public test::StoreTest {};

// Gathers the keys as iteration meets them, so a comparison of the dumped array fails on a changed
// order as well as on a missing or extra key.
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
    EXPECT_EQ(c["name"], "Right-click to edit name and key");
    EXPECT_EQ(c["apiSpec"], "openai");
    EXPECT_EQ(c["apiKey"], "");
    EXPECT_EQ(c["chatModel"], "deepseek-ai/DeepSeek-V3");
    EXPECT_EQ(c["embeddingModel"], "BAAI/bge-m3");
    EXPECT_EQ(c["summaryModel"], "");
    EXPECT_EQ(c["isActive"], "true");
    // A read must leave no trace. If the built-in record were saved here, its name would stay in
    // the language of that first read.
    EXPECT_FALSE(env->preferences().contains("api_configs"));

    // A stored empty list stays empty, and there is then no default configuration.
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(s, Json::array())));
    EXPECT_TRUE(QCoro::waitFor(s.getApiConfigs()).empty());
    // Asking for the default fails with a message when the list is empty; it does not answer with
    // an empty object.
    EXPECT_EQ(test::failureOf(s.getDefaultApiConfig()), "No API configs");
}

// The built-in configuration's name is built at each read, in the language shown then.
TEST_F(ApiConfigStoreTest, TheBuiltInConfigurationIsNamedInTheLanguageShown) {
    test::LanguageScope language("en");
    for (const auto& [code, name] :
         {std::pair{"zh", "右键单击可编辑名称和密钥"}, std::pair{"en", "Right-click to edit name and key"}}) {
        // Both rounds read through the same stores, so a name kept from the first read would fail
        // the second round.
        language.use(code);
        const Json configs = QCoro::waitFor(stores().apiConfigs().getApiConfigs());
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(configs[0]["name"], name) << code;
    }
}

TEST_F(ApiConfigStoreTest, ApiKeysLiveInSecureStorageAndReadBackIntoTheRecord) {
    ApiConfigStore& s = stores().apiConfigs();
    // Three keys are filled and speechApiKey is empty. Neither speechApiKey nor visionApiKey is a
    // field of the built-in configuration, so the store has to handle more key fields than that
    // record has.
    Json a = Json::parse(R"({"id":"a","name":"Main","apiSpec":"openai","apiKey":"sk-main-SECRET-1",)"
                         R"("embeddingApiKey":"sk-embed-SECRET-2","speechApiKey":"","temperature":"0.0",)"
                         R"("visionApiKey":"sk-vision-SECRET-3","isActive":"false"})");
    Json b = Json::parse(R"({"id":"b","name":"Other","apiKey":"sk-other-SECRET-4","isActive":"true"})");
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(s, Json::array({a, b}))));

    // Looks at the preference file's own text, not at what the store answers. Each sample key
    // contains SECRET, so one search covers all four.
    const QString file = test::preferenceFileText(*env);
    EXPECT_FALSE(file.contains("SECRET")) << file.toStdString();
    // The stored records keep their shape and order, with the key values empty.
    EXPECT_EQ(env->preferences().getString("api_configs").value_or(QString()).toStdString(),
              R"([{"id":"a","name":"Main","apiSpec":"openai","apiKey":"","embeddingApiKey":"","speechApiKey":"",)"
              R"("temperature":"0.0","visionApiKey":"","isActive":"false"},)"
              R"({"id":"b","name":"Other","apiKey":"","isActive":"true"}])");
    // One entry for each configuration, holding just its filled keys: speechApiKey is empty in the
    // record and so is absent here.
    EXPECT_EQ(
        env->secureStore().values.value("api_config/a"),
        R"({"apiKey":"sk-main-SECRET-1","embeddingApiKey":"sk-embed-SECRET-2","visionApiKey":"sk-vision-SECRET-3"})");

    // The stores are asked for again after the reopening, and the earlier reference is not used
    // past this point.
    env->reopenPreferences();
    ApiConfigStore& again = stores().apiConfigs();
    const Json read = QCoro::waitFor(again.getApiConfigs());
    // Comparing dumps also checks the order: each key must come back at its old place in the
    // record, and the empty speechApiKey must still be there.
    EXPECT_EQ(read[0].dump(), a.dump());
    EXPECT_EQ(read[1].dump(), b.dump());
    // The second record is the default because it is the active one; the first in the list is
    // passed over.
    EXPECT_EQ(QCoro::waitFor(again.getDefaultApiConfig())["apiKey"], "sk-other-SECRET-4");

    // Clearing a key and dropping a configuration take their secrets along.
    a["embeddingApiKey"] = "";
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(again, Json::array({a}))));
    EXPECT_EQ(env->secureStore().values.value("api_config/a"),
              R"({"apiKey":"sk-main-SECRET-1","visionApiKey":"sk-vision-SECRET-3"})");
    EXPECT_FALSE(env->secureStore().values.contains("api_config/b"));
    EXPECT_EQ(QCoro::waitFor(again.getApiConfigs())[0]["apiKey"], "sk-main-SECRET-1");
}

TEST_F(ApiConfigStoreTest, KeyThatCannotBeStoredSecurelyIsNeverWrittenInTheClear) {
    ApiConfigStore& s = stores().apiConfigs();
    // Stored while the secure store still works, so that there is a known list to find unchanged
    // after the refused write.
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(s, Json::parse(R"([{"id":"a","name":"Old","apiKey":""}])"))));
    env->secureStore().failing = true;
    EXPECT_FALSE(
        QCoro::waitFor(test::storeApiConfigs(s, Json::parse(R"([{"id":"a","name":"New","apiKey":"sk-SECRET"}])"))));
    EXPECT_FALSE(test::preferenceFileText(*env).contains("SECRET"));
    // The new name is missing as well as the key: a refused key stops the whole write, not just
    // the key's part of it.
    EXPECT_EQ(env->preferences().getString("api_configs"), QString(R"([{"id":"a","name":"Old","apiKey":""}])"));
}

// Writes of the configurations wait for the keychain between reading the list and writing it back.
// Two writers started together (a chat's settings page and the settings tab) both land, and a list
// written past the store meanwhile (a restore) is the one the edit is applied to.
TEST_F(ApiConfigStoreTest, EditsWaitingForTheKeychainNeverUndoAnotherWrite) {
    ApiConfigStore& s = stores().apiConfigs();
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(s, Json::parse(R"([{"id":"a","name":"A","apiKey":"k-a"}])"))));
    // From here the secure store's answers come late. Both tasks below are created before either
    // is waited for, so their work overlaps. If each wrote back the list it had read at its start,
    // one of b and c would be lost.
    env->secureStore().answerLater = true;
    auto first = s.putApiConfig(Json::parse(R"({"id":"b","name":"B","apiKey":"k-b"})"));
    auto second = s.putApiConfig(Json::parse(R"({"id":"c","name":"C","apiKey":"k-c"})"));
    EXPECT_TRUE(QCoro::waitFor(std::move(first)));
    EXPECT_TRUE(QCoro::waitFor(std::move(second)));
    // Shows each record as id=key in list order, so a lost record and a lost key both show up in
    // one comparison.
    auto names = [&s] {
        QStringList out;
        for (const Json& c : QCoro::waitFor(s.getApiConfigs())) out << jsonText(c, "id") + '=' + jsonText(c, "apiKey");
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"a=k-a", "b=k-b", "c=k-c"}));

    bool restored = false;
    // Runs inside the edit's own write to the secure store, after the edit has begun. It changes
    // the preference directly, without the store knowing.
    env->secureStore().onWrite = [&](const QString&) {
        // std::exchange sets the flag and returns its former value: the first call goes on and
        // adds the record, and later calls return at once, so r is added a single time.
        if (std::exchange(restored, true)) return;
        const QString text = *env->preferences().getString(QStringLiteral("api_configs"));
        Json list = Json::parse(text.toStdString());
        list.push_back(Json{{"id", "r"}, {"name", "Restored"}, {"apiKey", ""}});
        env->preferences().setString(QStringLiteral("api_configs"), dumpCompact(list));
    };
    EXPECT_TRUE(QCoro::waitFor(s.editApiConfig(QStringLiteral("a"), [](Json& c) {
        c["name"] = "A2";
        return true;
    })));
    EXPECT_TRUE(restored);
    // The record r survives next to the edited one, so the edit was applied to the newer list and
    // not to the one first read.
    EXPECT_EQ(names(), (QStringList{"a=k-a", "b=k-b", "c=k-c", "r="}));
    EXPECT_EQ(jsonText(QCoro::waitFor(s.getApiConfigs())[0], "name"), QStringLiteral("A2"));
}
