/*
 * Opens a ChatManagementModel on a chat record, changes it as its page would, and checks what
 * comes out. Results leave the model in three ways: the record built for saving, the records
 * handed to a callback by immediate changes, and the lists written to the stores when a role, mask
 * or API configuration is edited. A test seeds the stores before calling `open`, because loading
 * is when the model reads its lists. Several tests write to a store behind an open model to check
 * that its later writes keep such entries.
 */
#include "chat/chat_management_model.h"

#include "chat/display_settings.h"
#include "core/json.h"
#include "core/l10n.h"
#include "storage/chat_services.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"
#include "support/core_fixture.h"
#include "support/store_seeds.h"

#include <QCoro/QCoroTask>

using namespace vorel;

namespace {

// Returns the keys in the object's own iteration order, so comparing two such lists checks the
// order as well as the presence of keys.
QStringList keysOf(const Json& obj) {
    QStringList out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out << toQ(it.key());
    return out;
}

class ChatManagementModelTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        storage = &env->stores();
    }

    // Builds and loads a model whose callback appends to `handed`. The callback captures the
    // fixture, so the model must not outlive it. A failed load is recorded as a test failure, but
    // the model is returned all the same. The text passed to `load` becomes the first entry of the
    // prompt groups.
    std::unique_ptr<ChatManagementModel> open(Json record) {
        auto model = std::make_unique<ChatManagementModel>(std::move(record), *storage,
                                                           [this](Json r) { handed.push_back(std::move(r)); });
        EXPECT_TRUE(QCoro::waitFor(model->load(QStringLiteral("All"))));
        return model;
    }

    void storeApis(const Json& list) {
        // In a helper, a failed ASSERT returns from the helper alone; the calling test is marked
        // as failed but carries on.
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage->apiConfigs(), list)));
    }

    // Points into the environment and is not owned; it is set once the base fixture has created
    // that environment.
    AppStores* storage = nullptr;
    // Records handed over by models from `open`, oldest first.
    std::vector<Json> handed;
};

TEST_F(ChatManagementModelTest, LoadingKeepsCountsInTheirRangesAndSaveWritesTheShownValues) {
    struct Case {
        const char* key;
        Json stored;
        qint64 shown;
    };
    // Covers values above the range, below it and missing: for `max_memories`, 5000 is cut to
    // 1000, 0 is raised to 1, and a missing key gives the default 1000. The default need not be
    // the upper limit, as the 5 for `persistent_memory_context_count` shows.
    const Case cases[] = {
        {"max_memories", 5000, 1000},
        {"max_memories", 0, 1},
        {"max_memories", nullptr, 1000},
        {"memory_extraction_trigger", 45, 30},
        {"memory_extraction_trigger", 0, 1},
        {"memory_extraction_min_messages", nullptr, 4},
        {"persistent_memory_context_count", 3, 5},
        {"persistent_memory_context_count", 150, 100},
        {"persistent_memory_context_count", nullptr, 5},
        {"conversation_max_tokens", nullptr, 128000},
        {"conversation_history_count", nullptr, 6000},
        {"recent_history_count", "7", 0},  // a text where a number belongs counts as absent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        Json record = {{"id", "c1"}};
        // A null in the table stands for a key the record does not have, so it is left out rather
        // than stored as null.
        if (!c.stored.is_null()) record[c.key] = c.stored;
        auto model = open(record);
        EXPECT_EQ(model->integer(c.key), c.shown);
        // The corrected number is also what gets saved, so a value out of range does not survive a
        // save.
        EXPECT_EQ(model->buildSavedRecord()[c.key], Json(c.shown));
    }
}

TEST_F(ChatManagementModelTest, SaveWritesEveryKeyInOrderWithTheRecordsValueKinds) {
    const Json record = {{"id", "c1"},
                         {"title", "Old"},
                         {"created_at", "2024-01-01T10:00:00"},
                         {"eventData", {{"step", 2}}},
                         {"config", {{"other", true}, {"enabledPromptIds", {"gone", 7}}}},
                         {"font_size", 18},
                         {"user_bubble_color", 4278255360LL},
                         {"user_text_opacity", 0.5},
                         {"role", Json::object()}};
    auto model = open(record);
    model->title = QStringLiteral(" Typed ");
    const Json saved = model->buildSavedRecord();

    // The record's own keys keep their places; the page's keys follow in its order.
    QStringList expected = {"id",     "title",     "created_at",        "eventData",
                            "config", "font_size", "user_bubble_color", "user_text_opacity"};
    // A key the record already holds keeps its earlier place, so it is skipped here; adding it
    // again would expect it twice.
    for (const char* key : ChatManagementModel::savedKeys())
        if (!expected.contains(QLatin1String(key))) expected << QLatin1String(key);
    EXPECT_EQ(keysOf(saved), expected) << "an empty role map is dropped";

    EXPECT_EQ(saved["title"], " Typed ") << "saved as typed, not trimmed";
    EXPECT_EQ(saved["config"], Json({{"other", true}, {"enabledPromptIds", {"gone", "7"}}}))
        << "ids of prompts no longer listed stay, as texts";
    // The checks below look at the text because a JSON comparison treats 18 and 18.0 as equal and
    // would not notice a lost fraction.
    const QString text = dumpCompact(saved);
    EXPECT_TRUE(text.contains(QStringLiteral("\"font_size\":18.0"))) << "floats keep a fraction";
    EXPECT_TRUE(text.contains(QStringLiteral("\"chat_display_ratio\":50.0")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"user_bubble_opacity\":0.8")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"user_text_opacity\":1.0,"))) << "text opacities are always 1.0";
    // Opaque ARGB colours are larger than 2147483647, the limit of a signed 32-bit integer, so
    // this also guards against narrowing on the way through.
    EXPECT_TRUE(text.contains(QStringLiteral("\"user_bubble_color\":4278255360")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"role_bubble_color\":4280391411"))) << "colours as ARGB integers";
    EXPECT_TRUE(text.contains(QStringLiteral("\"user_normal_text_font\":\"Default\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"enable_time_prompt\":true")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"last_sync_time\":null")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"enabled_tools\":{}")));
    EXPECT_EQ(saved["eventData"], record["eventData"]);
}

TEST_F(ChatManagementModelTest, ApiListIsDeduplicatedOnOpeningAndAVanishedCopyIsKeptAsTextsWithoutKeys) {
    // Two entries share the id "a" and two have no id. The first "a" wins, and a missing id does
    // not count as a duplicate, so four of the five remain.
    storeApis(Json::array({Json{{"id", "a"}, {"name", "First"}, {"apiKey", "sk-1"}},
                           Json{{"id", "b"}, {"name", "Second"}}, Json{{"id", "a"}, {"name", "Later duplicate"}},
                           Json{{"name", "No id"}}, Json{{"name", "No id either"}}}));
    auto model =
        open({{"id", "c1"}, {"api", {{"id", "gone"}, {"name", "Old"}, {"apiKey", "sk-old"}, {"temperature", 0.7}}}});
    QStringList names;
    for (const Json& c : model->apis) names << jsonText(c, "name");
    EXPECT_EQ(names, (QStringList{"First", "Second", "No id", "No id either"}));
    // Nothing has been saved at this point: loading alone must have written the shortened list
    // back.
    const Json stored = QCoro::waitFor(storage->apiConfigs().getApiConfigs());
    EXPECT_EQ(stored.size(), 4u) << "the shortened list is stored at once";

    EXPECT_FALSE(model->selectedApi().has_value()) << "no chip for a configuration that is gone";
    Json saved = model->buildSavedRecord();
    EXPECT_EQ(saved["api"]["name"], "Old");
    EXPECT_EQ(saved["api"]["temperature"], "0.7") << "the previous copy with its values as text";
    EXPECT_EQ(saved["api"]["apiKey"], "") << "a chat never carries a key";

    // A second tap does not clear the choice here, unlike with roles and masks, where it does.
    model->tapApi(QStringLiteral("a"));
    model->tapApi(QStringLiteral("a"));
    saved = model->buildSavedRecord();
    EXPECT_EQ(saved["api"]["name"], "First") << "tapping the picked configuration keeps it";
    // The stored configuration does have a key, "sk-1", so this shows that it is blanked when the
    // copy is made.
    EXPECT_EQ(saved["api"]["apiKey"], "");
}

TEST_F(ChatManagementModelTest, RoleAndMaskPickersDecideTheCopiesAndTheDefaultTitle) {
    test::storeRoles(storage->roles(), Json::array({Json{{"id", "r1"}, {"name", "Alice"}}}));
    test::storeMasks(storage->roles(), Json::array({Json{{"id", "m1"}, {"name", "Bob"}, {"isActive", "false"}}}));
    // The record's role is not in the store, so its copy can come from nowhere but the record
    // itself. The number 30 becomes the text "30", as with a vanished configuration.
    auto model = open({{"id", "c1"}, {"title", "Mine"}, {"role", {{"id", "deleted"}, {"name", "Eve"}, {"age", 30}}}});
    EXPECT_EQ(model->buildSavedRecord()["role"], Json({{"id", "deleted"}, {"name", "Eve"}, {"age", "30"}}))
        << "a role no longer stored is kept as texts";

    // Picking a role or mask rewrites the title, even one that was set before: "Mine" becomes
    // "Alice & Bob". A second tap on the same entry clears it, so the title shrinks to "Alice" and
    // then to the default. Role play is on after the picks and off once both are cleared.
    model->tapRole(QStringLiteral("r1"));
    model->tapMask(QStringLiteral("m1"));
    EXPECT_EQ(model->title, QStringLiteral("Alice & Bob"));
    EXPECT_TRUE(model->flag("role_play_enabled"));
    model->tapMask(QStringLiteral("m1"));
    EXPECT_EQ(model->title, QStringLiteral("Alice"));
    model->tapRole(QStringLiteral("r1"));
    EXPECT_EQ(model->title, QStringLiteral("New conversation"));
    EXPECT_FALSE(model->flag("role_play_enabled"));
    useLanguage("zh");
    EXPECT_EQ(ChatManagementModel::defaultTitle(Json::object(), Json::object()), QStringLiteral("新对话"));

    // The opened record did have a role, so the key has to be removed actively and not merely left
    // unset.
    const Json saved = model->buildSavedRecord();
    EXPECT_FALSE(saved.contains("role")) << "no role chosen removes the key";
    EXPECT_FALSE(saved.contains("mask"));
}

TEST_F(ChatManagementModelTest, EditorsStoreByIdAndAnOverwriteReplacesTheSameNamedRole) {
    test::storeRoles(storage->roles(),
                     Json::array({Json{{"id", "r1"}, {"name", "Alice"}}, Json{{"id", "r2"}, {"name", "Carl"}}}));
    test::storeMasks(storage->roles(), Json::array({Json{{"id", "m1"}, {"name", "Bob"}, {"isActive", "true"}}}));
    auto model = open({{"id", "c1"}, {"mask", {{"id", "m1"}}}});
    // The id "new" is unknown but the name belongs to r2, so the new role takes the place of r2 at
    // index 1 and the list stays at two.
    model->putRole(Json{{"id", "new"}, {"name", "Carl"}, {"description", "replaced"}});
    Json roles = storage->roles().getRoleConfigs();
    ASSERT_EQ(roles.size(), 2u) << "no two roles share a name";
    EXPECT_EQ(roles[1]["description"], "replaced");

    // The edited mask comes without `isActive`, so the stored "true" has to be carried over rather
    // than lost with the replaced entry.
    model->putEditedMask(Json{{"id", "m1"}, {"name", "Bobby"}});
    const Json masks = storage->roles().getMaskConfigs();
    EXPECT_EQ(masks[0]["name"], "Bobby");
    EXPECT_EQ(masks[0]["isActive"], "true") << "editing keeps the mask active";
}

// The page reads the lists when it opens and writes long after: a role imported from the browser
// meanwhile stays when the page stores an edited role.
TEST_F(ChatManagementModelTest, ARoleStoredElsewhereWhileThePageIsOpenSurvivesItsRoleEdit) {
    test::storeRoles(storage->roles(), Json::array({Json{{"id", "r1"}, {"name", "Alice"}}}));
    auto model = open({{"id", "c1"}, {"role", {{"id", "r1"}}}});
    // Goes straight to the store, so the list the model loaded still holds r1 alone. Writing that
    // list back as a whole would delete the imported role.
    ASSERT_TRUE(storage->roles().putRoleConfig(Json{{"id", "card"}, {"name", "Imported"}}));
    model->putEditedRole(Json{{"id", "r1"}, {"name", "Alice v2"}});
    QStringList names;
    for (const Json& role : storage->roles().getRoleConfigs()) names << jsonText(role, "name");
    // The edited role keeps its place at the front, and the imported one stays behind it.
    EXPECT_EQ(names, (QStringList{"Alice v2", "Imported"}));
    EXPECT_EQ(model->roles.size(), 2u) << "the page lists what is stored after its write";
}

// The same for a configuration added on the settings tab while the page is open.
TEST_F(ChatManagementModelTest, AConfigurationStoredElsewhereWhileThePageIsOpenSurvivesItsApiEdit) {
    storeApis(Json::array({Json{{"id", "a1"}, {"name", "Main"}, {"isActive", "true"}}}));
    auto model = open({{"id", "c1"}});
    model->tapApi(QStringLiteral("a1"));
    // Same situation as with the roles: the model loaded a1 alone, so its write must change that
    // entry in the stored list and leave a2 there.
    ASSERT_TRUE(QCoro::waitFor(storage->apiConfigs().putApiConfig(Json{{"id", "a2"}, {"name", "Added"}})));
    ASSERT_TRUE(QCoro::waitFor(model->putApi(Json{{"id", "a1"}, {"name", "Main v2"}}, true)));
    QStringList names;
    for (const Json& config : QCoro::waitFor(storage->apiConfigs().getApiConfigs())) names << jsonText(config, "name");
    EXPECT_EQ(names, (QStringList{"Main v2", "Added"}));
}

TEST_F(ChatManagementModelTest, ImmediateChangesCarryEveryKeyHandedOverBeforeInTheVisit) {
    auto model = open({{"id", "c1"}, {"title", "T"}, {"font_size", 16.0}});
    // `applyNow` and `switchTool` call the callback at once, while `setValue` changes just the
    // page. Four changes therefore give three records, and each repeats what was handed over
    // before it: the font size from the first is still in the second.
    model->applyNow("font_size", 20);
    model->setValue("user_bubble_opacity", 0.3);
    model->applyNow("show_status_bar", false);
    model->switchTool(QStringLiteral("calculator"), true);
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0]["font_size"], Json(20.0));
    EXPECT_FALSE(handed[0].contains("show_status_bar"));
    EXPECT_EQ(handed[1]["font_size"], Json(20.0));
    EXPECT_EQ(handed[1]["show_status_bar"], false);
    EXPECT_EQ(handed[2]["enabled_tools"], Json({{"calculator", true}}));
    EXPECT_EQ(handed[2]["show_status_bar"], false);
    for (const Json& r : handed) EXPECT_FALSE(r.contains("user_bubble_opacity")) << "a page-only value waits for Save";

    // A reload (a new language) keeps what was handed over in this visit.
    QCoro::waitFor(model->load(QStringLiteral("全部")));
    // The record was opened with 16.0. Reloading from that record alone would bring it back and
    // undo a change the chat has already received.
    EXPECT_EQ(model->number("font_size"), 20.0);
    EXPECT_FALSE(model->flag("show_status_bar"));
}

TEST_F(ChatManagementModelTest, OverrideFieldsAreCheckedOnlyWhileTheOverrideIsOn) {
    struct Case {
        const char* text;
        bool budget;
        const char* message;
    };
    // The token budget must lie between 100 and 9999999999999, the history count must be at least
    // 1. 10000000000000 is one above the upper limit. The 23-digit text does not fit into 64 bits,
    // yet it must be reported as too large and not as an invalid number. A minus sign makes the
    // text invalid, so "-3" does not get the message about the minimum.
    const Case cases[] = {
        {"", true, "Please enter the maximum number of tokens"},
        {"12a", true, "Please enter a valid number"},
        {"99", true, "Minimum value is 100"},
        {"10000000000000", true, "Maximum value is 9999999999999"},
        {"99999999999999999999999", true, "Maximum value is 9999999999999"},
        {"9999999999999", true, ""},
        {"", false, "Please enter the number of history messages"},
        {"0", false, "Minimum value is 1"},
        {"-3", false, "Please enter a valid number"},
        {"1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.budget ? " budget" : " history"));
        EXPECT_EQ(ChatManagementModel::overrideFieldError(QString::fromLatin1(c.text), c.budget),
                  QString::fromLatin1(c.message));
    }
    auto model = open({{"id", "c1"}});
    // The typed text and the numeric value are kept apart: "99" stays in the field while the value
    // remains at its default of 128000.
    model->setBudgetText(QStringLiteral("99"));
    EXPECT_EQ(model->budgetError(), QString()) << "not validated while off";
    EXPECT_EQ(model->integer("conversation_max_tokens"), 128000) << "text out of range leaves the value";
    // Turning the override on is enough to bring up the error for the text typed earlier; it does
    // not have to be entered again.
    model->setValue("override_global_settings", true);
    EXPECT_EQ(model->budgetError(), QStringLiteral("Minimum value is 100"));
    model->setBudgetText(QStringLiteral("5000000000"));
    EXPECT_EQ(model->buildSavedRecord()["conversation_max_tokens"], Json(5000000000LL)) << "past 2^31";
}

TEST_F(ChatManagementModelTest, AutoSpeechNeedsAVoiceRoleAndASpeechModelAndKeepsTheStoredValue) {
    test::storeRoles(storage->roles(),
                     Json::array({Json{{"id", "r1"}, {"name", "Alice"}, {"language_params", "{\"v\":1}"}}}));
    storeApis(Json::array(
        {Json{{"id", "a1"}, {"name", "Plain"}}, Json{{"id", "a2"}, {"name", "Voice"}, {"speechModel", "tts-1"}}}));
    // The role brings voice parameters, but the chosen configuration a1 has no speech model, so
    // one of the two conditions is not met.
    auto model = open({{"id", "c1"}, {"role", {{"id", "r1"}}}, {"api", {{"id", "a1"}}}, {"auto_speech_enabled", true}});
    EXPECT_FALSE(model->autoSpeechAvailable());
    // Being unavailable does not switch the setting off. It is saved as true, so it applies again
    // once a configuration with a speech model is picked.
    EXPECT_EQ(model->buildSavedRecord()["auto_speech_enabled"], true);
    model->tapApi(QStringLiteral("a2"));
    EXPECT_TRUE(model->autoSpeechAvailable());
}

TEST_F(ChatManagementModelTest, GroupActionsTouchOnlyTheCurrentGroupsPrompts) {
    ASSERT_TRUE(test::storeInjectedPrompts(
        storage->prompts(), Json::array({
                                Json{{"id", "p1"}, {"name", "One"}, {"enableStatus", "manual"}, {"group", "G1"}},
                                Json{{"id", "p2"}, {"name", "Two"}, {"enableStatus", "manual"}, {"group", "G2"}},
                                Json{{"id", "p3"}, {"name", "Three"}, {"enableStatus", "manual"}, {"group", "G1"}},
                                Json{{"id", "p4"}, {"name", "Global"}, {"enableStatus", "global"}, {"group", "G3"}},
                            })));
    auto model = open({{"id", "c1"}, {"config", {{"enabledPromptIds", {"p2", "old"}}}}});
    // p4 is enabled globally, and its group G3 is not offered; the groups come from the prompts
    // that are switched by hand, after the "All" entry.
    EXPECT_EQ(model->groups, (QStringList{"All", "G1", "G2"}));
    model->currentGroup = QStringLiteral("G1");
    EXPECT_EQ(model->filteredPrompts().size(), 2u);
    model->toggleGroupPrompts(true);
    // p1 and p3 are appended behind the ids already enabled. p2 from the other group and "old",
    // which matches no stored prompt, keep their places.
    EXPECT_EQ(model->enabledPromptIds, (QStringList{"p2", "old", "p1", "p3"}));
    model->currentGroup = QStringLiteral("G2");
    model->toggleGroupPrompts(false);
    // Switching G2 off removes p2 alone. "old" belongs to no group, so no group action touches it.
    EXPECT_EQ(model->buildSavedRecord()["config"]["enabledPromptIds"], Json({"old", "p1", "p3"}));
}

TEST_F(ChatManagementModelTest, DefaultDisplaySettingsAreTheShownValuesInTheirOrder) {
    auto model = open({{"id", "c1"}, {"chat_display_ratio", 20.0}});
    EXPECT_EQ(model->number("chat_display_ratio"), 20.0) << "a ratio below the slider's range is shown as stored";
    model->setValue("use_custom_user_bubble_color", true);
    const Json defaults = model->displayDefaultsFromValues();
    QStringList order;
    for (const auto& [key, value] : DisplaySettings::members()) order << toQ(key);
    // The number is fixed on purpose as a check on the list: adding or removing a display setting
    // means changing it here too.
    EXPECT_EQ(order.size(), 49);
    EXPECT_EQ(keysOf(defaults), order);
    EXPECT_EQ(defaults["use_custom_user_bubble_color"], true);
    // Both the ratio of 20 from the record and the colour switch set above differ from the
    // built-in values, so the comparison below fails if the reset misses either.
    model->resetDisplayValues();
    EXPECT_EQ(model->displayDefaultsFromValues(), DisplaySettings::builtInDefaults());
}

TEST_F(ChatManagementModelTest, MemoryBookNamesStayInsideTheBooksFolder) {
    struct Case {
        const char* title;
        const char* name;
    };
    // Spaces become underscores, and characters other than letters, digits and hyphens are dropped
    // in these cases: "Role & Me!" loses "&" and "!" and keeps two underscores. Without dots and
    // slashes, "../a" cannot lead out of the folder. An empty or blank title falls back to "Chat",
    // but "!!!" is not blank, so nothing but the suffix remains.
    const Case cases[] = {{"Role & Me!", "Role__MeKB.txt"},
                          {"", "ChatKB.txt"},
                          {"   ", "ChatKB.txt"},
                          {"../a", "aKB.txt"},
                          {"!!!", "KB.txt"},
                          {"角色-1", "角色-1KB.txt"},
                          {"a/b\\c", "abcKB.txt"}};
    for (const Case& c : cases)
        EXPECT_EQ(ChatManagementModel::memoryBookFileName(QString::fromUtf8(c.title)), QString::fromUtf8(c.name))
            << c.title;
}

TEST_F(ChatManagementModelTest, AnUnreadableListLeavesThePageUnloaded) {
    // The text is not valid JSON, so reading the configurations fails while the model loads.
    env->preferences().setString("api_configs", "{not json");
    // Built directly and not through `open`, which expects loading to succeed and would record a
    // failure here.
    ChatManagementModel model(Json{{"id", "c1"}, {"role", {{"id", "r1"}}}}, *storage,
                              [this](Json r) { handed.push_back(r); });
    EXPECT_FALSE(QCoro::waitFor(model.load(QStringLiteral("All"))));
    EXPECT_FALSE(model.isLoaded());
    // The caller gets the failure in two ways, as the false result of `load` and as a text it can
    // show.
    EXPECT_FALSE(model.loadError().isEmpty());
}

}  // namespace
