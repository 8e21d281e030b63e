// The per-chat choice of manual injected prompts.
#include "worldinfo/ui/injected_prompts_manager.h"

#include "prompt_pages_fixture.h"
#include "support/store_seeds.h"
#include "worldinfo/ui/prompt_card_view.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace vorel::test {
namespace {

// Checks the page where a chat picks its manual prompts: what it lists, how it groups them and
// what it reports when switches change. A test seeds the prompt library, opens the manager with a
// set of enabled ids and reads the complete id lists its callback delivers. Seeding has to come
// before opening, since the manager loads the library as it opens.
class InjectedPromptsManagerTest : public PromptPagesTest {
protected:
    InjectedPromptsManager* open(const QStringList& enabled) {
        auto* manager = new InjectedPromptsManager(
            enabled, [this](const QStringList& ids) { reported << ids; }, prompts());
        nav->push(manager, QStringLiteral("/chat/injected_prompts"));
        EXPECT_TRUE(waitUntil([manager] { return manager->isLoaded(); }));
        return manager;
    }
    // One complete id list per callback, oldest first. GoogleTest builds a new fixture for each
    // test, so it starts empty.
    QList<QStringList> reported;
};

// Five prompts, three of them manual: stored indexes 0, 2 and 3 become cards 0, 1 and 2. They
// differ on purpose: m1 has an old status label, m2 has a title but no name, and m3 has neither.
const char* const kLibrary = R"([
  {"id":"m1","name":"First","content":"one","enableStatus":"手动启用","position":"聊天历史","depth":2,"group":"story"},
  {"id":"g1","name":"Always","content":"x","enableStatus":"global"},
  {"id":"m2","title":"By title","content":"two","enableStatus":"manual","position":"聊天记录","group":"tone"},
  {"id":"m3","content":"three","enableStatus":"manual","group":"story"},
  {"id":"d1","name":"Never","content":"y","enableStatus":"disabled"}])";

TEST_F(InjectedPromptsManagerTest, ListsManualPromptsByGroupAndReportsTheWholeSet) {
    seed(kLibrary);
    // Counted after seeding, so the seed's own writes are left out of the comparison.
    const int writes = env->preferences().writeCount();
    // Just m2 is a listed prompt here. The other three ids are a global one, a disabled one and
    // one the library lacks, to show that they survive every change.
    auto* manager = open({QStringLiteral("g1"), QStringLiteral("m2"), QStringLiteral("d1"), QStringLiteral("gone")});
    // Its own legacy label is rewritten once; the library page's is left.
    const Json stored = prompts().getInjectedPrompts();
    EXPECT_EQ(jsonText(stored[0], "enableStatus"), QStringLiteral("manual"));
    EXPECT_EQ(jsonText(stored[0], "position"), QStringLiteral("chat_history"));
    EXPECT_EQ(jsonText(stored[2], "position"), QStringLiteral("聊天记录"));
    // Two fields of m1 changed, status and position, yet both go out in one write.
    EXPECT_EQ(env->preferences().writeCount(), writes + 1);

    ASSERT_EQ(manager->prompts().size(), 3u);
    // "story" is used by two manual prompts but appears once, after the "All" entry.
    EXPECT_EQ(manager->groups(), (QStringList{"All", "story", "tone"}));
    PromptCardView* view = manager->listView();
    // The card title is the name, else the title, else a fixed text, as the three cards show in
    // turn.
    EXPECT_EQ(view->card(0).title, QStringLiteral("First"));
    EXPECT_EQ(view->card(1).title, QStringLiteral("By title"));
    EXPECT_EQ(view->card(2).title, QStringLiteral("Unnamed Prompt"));
    QStringList tags;
    for (const auto& t : view->card(0).tags) tags << t.text;
    EXPECT_EQ(tags, (QStringList{"system", "chat_history", "Depth: 2", "story"}));
    EXPECT_EQ(view->card(1).tags[1].text, QStringLiteral("聊天记录"));
    // The fallback is the opposite of the expected value, so a card without a switch fails the
    // check.
    EXPECT_TRUE(view->card(1).toggle.value_or(false));
    EXPECT_FALSE(view->card(0).toggle.value_or(true));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->partRect(0, PromptCardView::Part::body).center());
    EXPECT_TRUE(manager->isExpanded(QStringLiteral("m1")));
    shoot(QStringLiteral("manager"));

    // A switch on: the id goes to the end; ids the manager does not list stay.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->partRect(0, PromptCardView::Part::toggle).center());
    EXPECT_EQ(reported.last(), (QStringList{"g1", "m2", "d1", "gone", "m1"}));
    // Off and on again moves it to the end.
    manager->setPromptEnabled(QStringLiteral("m2"), false);
    manager->setPromptEnabled(QStringLiteral("m2"), true);
    EXPECT_EQ(reported.last(), (QStringList{"g1", "d1", "gone", "m1", "m2"}));

    // The whole group: only that group's ids.
    manager->switchGroup(QStringLiteral("story"));
    EXPECT_EQ(view->rowCount(), 2);
    // The set was g1, d1, gone, m1, m2. Switching off "story" takes out m1, while m3 was not in
    // it.
    manager->switchWholeGroup(false);
    EXPECT_EQ(reported.last(), (QStringList{"g1", "d1", "gone", "m2"}));
    // Switching the group on appends its ids in library order, m1 and then m3.
    manager->switchWholeGroup(true);
    EXPECT_EQ(reported.last(), (QStringList{"g1", "d1", "gone", "m2", "m1", "m3"}));
    manager->switchGroup(QStringLiteral("All"));
    // "All" covers the listed manual prompts, so m2, m1 and m3 go and the three unlisted ids stay.
    manager->switchWholeGroup(false);
    EXPECT_EQ(reported.last(), (QStringList{"g1", "d1", "gone"}));

    // The host puts the stored set back after a failed save.
    const qsizetype reports = reported.size();
    manager->setEnabledPromptIds({QStringLiteral("m3")});
    // Card 2 is m3 only because the "All" group is selected again.
    EXPECT_TRUE(view->card(2).toggle.value_or(false));
    EXPECT_EQ(reported.size(), reports) << "putting the set back is not a change";

    InjectedPromptsManager again({}, {}, prompts());
    // This manager is not pushed on the navigator, so its loading is started by hand.
    again.initData();
    EXPECT_EQ(env->preferences().writeCount(), writes + 1) << "nothing left to migrate";
}

TEST_F(InjectedPromptsManagerTest, WithoutGroupsOrManualPromptsItShowsLess) {
    seed(R"([{"id":"m","name":"M","content":"c","enableStatus":"manual"},{"id":"g","name":"G","content":"c"}])");
    auto* manager = open({});
    // With no group names there is nothing to choose between, so the group bar is hidden.
    EXPECT_FALSE(manager->findChild<QWidget*>(QStringLiteral("injectedPromptsManagerGroups"))->isVisible());
    EXPECT_EQ(manager->listView()->rowCount(), 1);
    nav->pop();

    seed(R"([{"id":"g","name":"G","content":"c"}])");
    // An enabled id does not make a prompt listed: g is not manual, so the page still counts as
    // empty.
    auto* empty = open({QStringLiteral("g")});
    EXPECT_TRUE(empty->findChild<QLabel*>(QStringLiteral("injectedPromptsManagerEmpty"))->isVisible());
}

// Without manual prompts the page leads to the library where they are made, and a prompt made
// there is listed when the person comes back.
TEST_F(InjectedPromptsManagerTest, WithoutManualPromptsItLeadsToTheLibraryAndListsWhatIsMadeThere) {
    seed(R"([{"id":"g","name":"G","content":"c"}])");
    bool libraryOpened = false;
    nav->registerRoute(QLatin1String(routes::kInjectedPrompts), [&](const QVariant&) -> QWidget* {
        libraryOpened = true;
        return new QLabel(QStringLiteral("library"));
    });
    auto* manager = open({});
    auto* library = manager->findChild<QPushButton*>(QStringLiteral("injectedPromptsManagerLibrary"));
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->isVisible());
    QTest::mouseClick(library, Qt::LeftButton);
    EXPECT_TRUE(libraryOpened);

    // Stored while the library page is on top, so the manager has to read the prompts again on
    // return to show the new one.
    ASSERT_TRUE(storeInjectedPrompts(prompts(), Json::parse(
        R"([{"id":"g","name":"G","content":"c"},{"id":"m","name":"Made","content":"c","enableStatus":"manual"}])")));
    nav->pop();
    // The list is refreshed some time after the pop, hence the wait before the card is read.
    ASSERT_TRUE(waitUntil([&] { return manager->listView()->rowCount() == 1; }));
    EXPECT_EQ(manager->listView()->card(0).title, QStringLiteral("Made"));
    EXPECT_TRUE(manager->listView()->isVisible());
}

}  // namespace
}  // namespace vorel::test
