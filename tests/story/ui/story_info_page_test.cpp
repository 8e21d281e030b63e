// The story settings page: what it reads, what Save keeps and writes, the cast, the link.
#include "story/ui/story_info_page.h"
#include "core/ui/choice_dialog.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/role_store.h"
#include "story/ui/story_screens_fixture.h"
#include "support/store_seeds.h"

#include <QLineEdit>
#include <QPushButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Exercises the settings page of one story: how it fills in missing values, what Save writes back,
// how the cast changes and which links open. Each test stores a story under the id s1, pushes the
// page on the navigator and then works it through buttons or direct calls. Results are read from
// the stored story and from the records that the onSaved callback collects in savedRecords.
// Restarts and launched links are recorded in the same way, so a test can also show that something
// did not happen.
class StoryInfoPageTest : public StoryScreensTest {
protected:
    void SetUp() override {
        StoryScreensTest::SetUp();
        launcher = std::make_shared<FakeUrlLauncher>();
        pluginRegistry().add<UrlLauncher>(launcher);
        // The active configuration is deliberately not the first one, so a page that simply took
        // the first would be noticed. The third has an empty name to bring out the fallback text
        // on its chip.
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage().apiConfigs(), Json::parse(R"([
            {"id":"first","name":"First","apiKey":"k1"},
            {"id":"active","name":"Active","apiKey":"k2","isActive":"true"},
            {"id":"third","name":"","apiKey":"k3"}])"))));
        test::storeRoles(storage().roles(), Json::parse(R"([{"id":"a","name":"Ann","desp":"A scholar"},
                                                  {"id":"b","name":"Bo","desp":"A sailor"}])"));
    }

    // Stores the content before the page is built, so each call puts s1 back to the given state.
    // With waitForLoads false the page is returned while it may still be reading, which lets a
    // test press Save early.
    StoryInfoPage* openInfo(const Json& content, bool withRestart = false, bool waitForLoads = true) {
        StoryInfoPage::Args args;
        args.record = putStory(QStringLiteral("s1"), content);
        // Content without a meta object gives an empty one here instead of an error.
        args.meta = content.value("meta", Json::object());
        args.onSaved = [this](const Json& saved) { savedRecords.push_back(saved); };
        // The callback stays empty unless asked for, so a test that needs the restart button has
        // to pass true.
        if (withRestart) args.restart = [this] { ++restarts; };
        auto* page = new StoryInfoPage(env->chat().stores, std::move(args));
        nav->push(page, QString::fromLatin1(StoryInfoPage::kRoute));
        if (waitForLoads) EXPECT_TRUE(waitUntil([page] { return page->isLoaded(); }));
        return page;
    }
    // Meant for the first save of a test: savedRecords is not cleared here, so with a record
    // already in it the wait would end at once.
    void save(StoryInfoPage* page) {
        click(page->findChild<QPushButton*>(QStringLiteral("storyInfoSave")));
        ASSERT_TRUE(waitUntil([&] { return !savedRecords.empty(); }));
    }

    std::shared_ptr<FakeUrlLauncher> launcher;
    std::vector<Json> savedRecords;
    int restarts = 0;
};

TEST_F(StoryInfoPageTest, ReadsTheDefaultsAndSaveKeepsEveryKeyItDoesNotEdit) {
    const Json content = Json::parse(R"({"meta":{"name":"Tale","author":"Me","title":"Tale","id":"s1"},
        "roles":[],"talks":[{"id":"t0","type":"aside","role_id":"narrator","text":"Wind"}],
        "created_at":"2024-05-01T10:00:00.000","lastGenerateCount":9,"contextCount":null,"mood":"grey"})");
    StoryInfoPage* page = openInfo(content);
    // The story names no configuration and its contextCount is null, so both values are defaults:
    // the configuration marked active, and 50 lines.
    EXPECT_EQ(page->selectedApiId(), QStringLiteral("active"));
    EXPECT_EQ(page->contextCount(), 50);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("storyInfoContextValue"))->text(), QStringLiteral("50 lines"));
    QList<QPushButton*> chips;
    // Hidden chips are left out, so the count of three and the positions used below refer to what
    // a person can see.
    for (QPushButton* chip : page->findChildren<QPushButton*>(QStringLiteral("storyInfoApiChip")))
        if (chip->isVisible()) chips << chip;
    ASSERT_EQ(chips.size(), 3);
    EXPECT_TRUE(chips[1]->isChecked());
    EXPECT_EQ(chips[2]->text(), QStringLiteral("Unnamed configuration"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("storyInfoCastEmpty")));
    // Adding to an empty cast makes the role main; a member cannot be picked twice.
    page->addRoleToStory(Json::parse(R"({"id":"a","name":"Ann","avatar":"rel://a.png","desp":"A scholar"})"));
    page->addRoleToStory(Json::parse(R"({"id":"b","name":"Bo"})"));
    // The same id under another name is still refused: the id decides, and the cast stays at two.
    page->addRoleToStory(Json::parse(R"({"id":"a","name":"Ann again"})"));
    ASSERT_EQ(page->cast().size(), 2u);
    EXPECT_EQ(page->cast()[0]["ismain"], true);
    EXPECT_EQ(page->cast()[1]["ismain"], false);
    auto picking = page->showAddRoleDialog();
    QDialog* picker = waitForVisible<QDialog>(QStringLiteral("storyAddRoleDialog"));
    ASSERT_TRUE(picker);
    // Both stored roles are in the cast by now, so every row offered here must be disabled.
    for (QWidget* row : picker->findChildren<QWidget*>(QStringLiteral("storyAddRoleRow")))
        EXPECT_FALSE(row->isEnabled()) << row->property("roleId").toString().toStdString();
    shot(QStringLiteral("story_info_picker"));
    click(picker->findChild<QPushButton*>(QStringLiteral("storyAddRoleCancel")));
    QCoro::waitFor(std::move(picking));
    shot(QStringLiteral("story_info"));

    save(page);
    const Json stored = storedStory(QStringLiteral("s1"));
    EXPECT_EQ(jsonText(stored, "selectedApiId"), QStringLiteral("active"));
    // The default that was shown for the null value is now written as a number. The keys checked
    // around it, such as mood and created_at, have no field in this test and must come through
    // unchanged.
    EXPECT_EQ(stored["contextCount"], 50);
    EXPECT_EQ(stored["lastGenerateCount"], 9);
    EXPECT_EQ(jsonText(stored, "created_at"), QStringLiteral("2024-05-01T10:00:00.000"));
    EXPECT_EQ(jsonText(stored, "mood"), QStringLiteral("grey"));
    EXPECT_EQ(stored["talks"], content["talks"]);
    EXPECT_EQ(jsonText(stored["meta"], "id"), QStringLiteral("s1"));
    EXPECT_EQ(stored["roles"].size(), 2u);
    // The record handed to onSaved carries the story as compact JSON text, and it must agree with
    // what was stored.
    EXPECT_EQ(jsonText(savedRecords[0], "content"), dumpCompact(stored));
    EXPECT_EQ(toast(), QStringLiteral("Story settings saved"));
    // A successful save also closes the page, which leaves one page on the navigator.
    EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
}

TEST_F(StoryInfoPageTest, LeavingWithoutSavingWritesNothingAndTextsAreStoredAsTyped) {
    const Json content = Json::parse(R"({"meta":{"name":"Tale"},"selectedApiId":"third","contextCount":700})");
    StoryInfoPage* page = openInfo(content, true);
    EXPECT_EQ(page->selectedApiId(), QStringLiteral("third"));
    EXPECT_EQ(page->contextCount(), 700);  // shown as stored
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("storyInfoRestart")));
    auto* name = page->findChild<QLineEdit*>(QStringLiteral("storyInfoName"));
    name->setText(QStringLiteral("  Spaced  "));
    // Taken after the name was typed and before the page is left. Comparing raw bytes would show
    // even a change in spacing or key order.
    const QByteArray before = fileBytes(storyPath(QStringLiteral("s1")));
    nav->pop();
    settle();
    EXPECT_EQ(fileBytes(storyPath(QStringLiteral("s1"))), before);
    EXPECT_TRUE(savedRecords.empty());

    // The page opened here is a new one, so the name has to be typed again.
    page = openInfo(content);
    page->findChild<QLineEdit*>(QStringLiteral("storyInfoName"))->setText(QStringLiteral("  Spaced  "));
    page->setSelectedApiId(QStringLiteral("first"));
    save(page);
    const Json stored = storedStory(QStringLiteral("s1"));
    // The spaces around the name are kept, both in meta and in the title of the saved record.
    EXPECT_EQ(jsonText(stored["meta"], "name"), QStringLiteral("  Spaced  "));
    EXPECT_EQ(jsonText(savedRecords[0], "title"), QStringLiteral("  Spaced  "));
    EXPECT_EQ(jsonText(stored, "selectedApiId"), QStringLiteral("first"));
    EXPECT_EQ(stored["contextCount"], 700);
    EXPECT_EQ(jsonText(stored, "system_prompt"), QString());
}

TEST_F(StoryInfoPageTest, ASaveBeforeTheLoadsWaitsForThem) {
    // The stored values differ from the defaults on purpose: third is not the active configuration
    // and 80 is not 50. A save that ran with unread fields would write the defaults or an empty
    // cast and fail the checks below.
    const Json content = Json::parse(R"({"meta":{"name":"Tale"},"roles":[{"id":"a","name":"Ann","ismain":true}],
                                         "selectedApiId":"third","contextCount":80})");
    StoryInfoPage* page = openInfo(content, false, false);
    // Pressed at once, before anything was read.
    click(page->findChild<QPushButton*>(QStringLiteral("storyInfoSave")));
    ASSERT_TRUE(waitUntil([&] { return !savedRecords.empty(); }));
    const Json stored = storedStory(QStringLiteral("s1"));
    EXPECT_EQ(stored["roles"], content["roles"]);
    EXPECT_EQ(jsonText(stored, "selectedApiId"), QStringLiteral("third"));
    EXPECT_EQ(stored["contextCount"], 80);
}

TEST_F(StoryInfoPageTest, RemovingTheMainRolePassesTheMarkOnAndRestartCloses) {
    const Json content = Json::parse(R"({"meta":{"name":"Tale"},"roles":[
        {"id":"a","name":"Ann","ismain":false},{"id":"b","name":"Bo","ismain":true},{"id":"c","name":"Cy","ismain":false}]})");
    StoryInfoPage* page = openInfo(content, true);
    // Index 1 is Bo, who holds the main mark. With Bo gone the list is Ann and Cy, and the mark
    // moves to Ann at index 0, so there is still exactly one main role.
    auto removing = page->removeRoleFromStory(1);
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("choiceText"))->text(),
              QStringLiteral("Are you sure you want to remove role \"Bo\" from the story?"));
    // This is the answer that confirms the removal. The task is awaited after the click, since it
    // is pending for as long as the question is open.
    click(question->findChild<QPushButton*>(QStringLiteral("choice1")));
    QCoro::waitFor(std::move(removing));
    ASSERT_EQ(page->cast().size(), 2u);
    EXPECT_EQ(page->cast()[0]["ismain"], true);
    EXPECT_EQ(page->cast()[1]["ismain"], false);
    EXPECT_EQ(toast(), QStringLiteral("Role removed"));

    click(page->findChild<QPushButton*>(QStringLiteral("storyInfoRestart")));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(waitUntil([&] { return nav->depth() == 1; }));
    // Restarting closes the page without saving, so the removal of Bo made above is not reported
    // as a saved record.
    EXPECT_TRUE(savedRecords.empty());
}

TEST_F(StoryInfoPageTest, OnlyWebLinksOpen) {
    // Two rows use https and http and must open. The others cover a local file, a script, a mail
    // address and plain text, and each must end in the message instead.
    const struct {
        const char* link;
        bool opens;
    } rows[] = {
        {"https://example.org/tale", true}, {"http://example.org", true},     {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"mailto:me@example.org", false}, {"not a link at all", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        const Json content = {{"meta", {{"name", "Tale"}, {"link", r.link}}}};
        StoryInfoPage* page = openInfo(content);
        // The button is shown for every link in the table, even one that will be refused. The
        // scheme is judged when the link is opened.
        EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("storyInfoOpenLink"))->isVisible());
        // Launches and messages from the row before would otherwise be counted for this one.
        launcher->launched.clear();
        toasts.texts.clear();
        page->openLink();
        // Gives a late launch or message time to arrive, since half of each check is that nothing
        // came.
        settle();
        EXPECT_EQ(launcher->launched.size(), r.opens ? 1 : 0);
        EXPECT_EQ(toast(), r.opens ? QString() : QStringLiteral("Cannot open link"));
        nav->pop();
    }
    // Without a link the button still exists but is hidden, so it can be looked up and asked for
    // its visibility.
    EXPECT_FALSE(openInfo({{"meta", {{"name", "No link"}}}})
                     ->findChild<QPushButton*>(QStringLiteral("storyInfoOpenLink"))
                     ->isVisible());
}

}  // namespace
