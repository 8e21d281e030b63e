// The typed preference values.
#include "storage/stores/preference_value_store.h"

#include "storage/storage_error.h"
#include "storage/stores/role_store.h"
#include "support/storage_test_support.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

class PreferenceValueStoreTest : public test::StoreTest {};

}  // namespace

TEST_F(PreferenceValueStoreTest, ValuesKeepTheirTypesAcrossARestart) {
    PreferenceValueStore& s = stores().preferences();
    s.saveSystemPrompt("sys", 400, 12000, true, 1.0);
    s.saveFloatingBallPosition(10, 20.5);
    // The repeated b is stored once, at its first place, as the check for ["b","a"] below shows.
    s.saveNotebookAutoLoadCategories("c1", {"b", "a", "b"});
    s.saveShortcutFavorites({"x", "y"});
    // Reopening makes the checks see what survived storage. The temperature is the delicate one:
    // 1.0 has no fraction, yet must come back as a double and not as an integer.
    env->reopenPreferences();
    auto& p = env->preferences();
    EXPECT_TRUE(std::holds_alternative<qint64>(*p.get("history_count")));
    EXPECT_TRUE(std::holds_alternative<double>(*p.get("temperature")));
    EXPECT_TRUE(std::holds_alternative<bool>(*p.get("enable_temperature")));
    EXPECT_TRUE(std::holds_alternative<QStringList>(*p.get("shortcut_favorites")));
    // Both coordinates are written as fractions, so the 10 passed in is stored as 10.0.
    EXPECT_EQ(p.getString("floating_ball_position"), QString(R"({"x":10.0,"y":20.5})"));
    EXPECT_EQ(p.getString("notebook_auto_load_categories_c1"), QString(R"(["b","a"])"));
    PreferenceValueStore& again = stores().preferences();
    EXPECT_EQ(again.getHistoryCount(), 400);
    EXPECT_EQ(again.getTemperature(), 1.0);
    EXPECT_EQ(again.getFloatingBallPosition(), QPointF(10, 20.5));
}

TEST_F(PreferenceValueStoreTest, ClampsListsAndUndecodableValues) {
    PreferenceValueStore& s = stores().preferences();
    // Values outside 0 to 1 are moved to the nearer end. The check reads the preference itself, so
    // the clamping must happen on writing and not only on reading.
    struct Row {
        double in, stored;
    } alphas[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.45, 0.45}};
    for (const auto& row : alphas) {
        SCOPED_TRACE(row.in);
        s.setFloatingBallAlpha(row.in);
        EXPECT_DOUBLE_EQ(*env->preferences().getDouble("floating_ball_alpha"), row.stored);
    }

    // One keyword more than the list holds: k21 goes in at the front and k1 falls off the end,
    // leaving twenty.
    for (int i = 1; i <= 21; ++i) s.saveSearchKeywordHistory(QString("k%1").arg(i));
    QStringList list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "k21");
    EXPECT_FALSE(list.contains("k1")) << "the oldest keyword is pushed out";
    // k10 is still in the list, so saving it again moves it to the front instead of adding a
    // second one, and nothing else is pushed out.
    s.saveSearchKeywordHistory("k10");
    list = s.getSearchKeywordHistory();
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "k10");
    EXPECT_EQ(list.count("k10"), 1);

    // Text that cannot be parsed gives the default configuration, whose second group has the hour
    // 13.
    env->preferences().setString("moments_auto_config_r1", "{broken");
    EXPECT_EQ(s.getMomentsAutoConfig("r1")["groups"][1]["hour"], 13.0);
    // Values that are not text are turned into text on reading, so 5 becomes "5".
    env->preferences().setString("livepage_env_variables", R"({"A":5,"B":"x"})");
    EXPECT_EQ(s.getLivePageEnvVariables().dump(), R"({"A":"5","B":"x"})");
    // An unreadable draft map reads as holding no drafts, and the next save replaces it. An empty
    // draft is kept as an entry rather than removed.
    env->preferences().setString("draft_messages", "not json");
    EXPECT_EQ(s.getDraftMessage("c"), "");
    s.saveDraftMessage("c", "");
    EXPECT_EQ(env->preferences().getString("draft_messages"), QString(R"({"c":""})"));

    // The two setters treat an empty string differently: the chat id loses its key, while the API
    // id is stored as an empty string.
    s.saveMomentsSelectedChatId(QString(""));
    EXPECT_FALSE(env->preferences().contains("moments_selected_chat_id"));
    s.saveMomentsSelectedApiId(QString(""));
    EXPECT_EQ(env->preferences().getString("moments_selected_api_id"), QString(""));

    env->preferences().setString("role_configs", "[oops");
    EXPECT_THROW((void)stores().roles().getRoleConfigs(), StorageError)
        << "an unreadable role list is not mistaken for an empty one";
}

TEST_F(PreferenceValueStoreTest, AnAccessKeyThatCannotBeStoredSecurelyIsNeverWrittenInTheClear) {
    PreferenceValueStore& s = stores().preferences();
    env->secureStore().failing = true;
    EXPECT_FALSE(QCoro::waitFor(s.saveMomentsUnsplashAccessKey("unsplash-SECRET")));
    env->secureStore().failing = false;
    EXPECT_TRUE(QCoro::waitFor(s.saveMomentsUnsplashAccessKey("unsplash-SECRET")));
    // Checked after both attempts, so neither the failed save nor the successful one may have left
    // the key in the preference file.
    EXPECT_FALSE(test::preferenceFileText(*env).contains("SECRET"));
    EXPECT_EQ(QCoro::waitFor(s.getMomentsUnsplashAccessKey()), "unsplash-SECRET");
}
