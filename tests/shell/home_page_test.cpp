/*
 * Drives the home page through consent, the building of its tabs, the reminder about a missing API
 * key, imports and the highlighting of the tab bar. The fixture takes the application's own tab
 * set and replaces its quit action with a counter; tests may replace further entries before
 * openHome() hands the set to a new page. Most tests store the consent first, since without it the
 * page shows a gate and has no tab buttons. Steps that start background work are followed by
 * settled(), so that the checks see the finished state.
 */
#include "shell/area_wiring.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/chat_tab_fixture.h"

#include "chat/session/chat_session_registry.h"
#include "chat/ui/chat_page_warm_up.h"
#include "chat/ui/chat_routes.h"
#include "core/theme_service.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/toast_widget.h"
#include "shell/app_context.h"
#include "shell/home/privacy_dialog.h"
#include "storage/stores/app_stores.h"
#include "story/ui/story_page.h"

#include <QListView>
#include <QStackedWidget>
#include <QToolButton>
#include <functional>

using namespace vorel;

namespace {

class HomePageTest : public test::ChatTabTest {
protected:
    void SetUp() override {
        ChatTabTest::SetUp();
        // The application's tabs, with the quit recorded instead.
        tabs = homeTabs(env->context());
        // The real action would end the application under test, so declining is observed through
        // this counter instead.
        tabs.quit = [this] { ++quits; };
    }
    // Reads the stored consent and the tab set as they are now, so preferences and replaced
    // importers must be in place before the call. A second call pushes another home page on top of
    // the first.
    MyHomePage* openHome() {
        auto* home = new MyHomePage(env->stores().apiConfigs(), env->stores().preferences(), tabs);
        nav->push(home, "/");
        return home;
    }
    void tap(MyHomePage* home, int index) {
        QTest::mouseClick(home->tabButton(index), Qt::LeftButton);
        settled();
    }
    // What the last step started has ended and the home page has drawn what it decided.
    static void settled() {
        // The order matters: the background work has to end first, and the event loop turn after
        // it lets the page act on the result.
        EXPECT_TRUE(test::waitForDetachedWork());
        test::endEventLoopTurn();
    }
    HomeTabs tabs;
    int quits = 0;
};

}  // namespace

TEST_F(HomePageTest, FirstStartAsksForConsentAndDecliningQuits) {
    auto* home = openHome();
    EXPECT_FALSE(home->privacyAccepted());
    EXPECT_NE(home->findChild<QWidget*>("privacyGate"), nullptr);
    EXPECT_EQ(home->tabButton(0), nullptr) << "no navigation before consent";
    bool sawDialog = false;
    whenDialog<PrivacyDialog>([&](PrivacyDialog* d) {
        sawDialog = true;
        d->findChild<QPushButton*>("privacyDisagree")->click();
    });
    // The answer is given from the dialog's handler while this wait runs the event loop. Requiring
    // exactly one also rules out a quit that has been asked for twice.
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }));
    EXPECT_TRUE(sawDialog);
    // A missing value and a stored false are treated alike: what matters is that declining has not
    // been recorded as consent.
    EXPECT_FALSE(env->preferences().getBool(MyHomePage::kPrivacyKey).value_or(false));
}

TEST_F(HomePageTest, AgreeingStoresConsentAndShowsTheFiveTabsWithDiscoveryFirst) {
    whenDialog<PrivacyDialog>([](PrivacyDialog* d) {
        QTest::keyClick(d, Qt::Key_Escape);  // Escape does not answer it
        EXPECT_TRUE(d->isVisible());
        d->findChild<QPushButton*>("privacyAgree")->click();
    });
    auto* home = openHome();
    ASSERT_TRUE(test::waitUntil([&] { return home->privacyAccepted(); }));
    EXPECT_TRUE(env->preferences().getBool(MyHomePage::kPrivacyKey).value_or(false));
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Discovery);
    QStringList labels;
    // The labels are collected by index, so the comparison fixes the order of the tabs as well as
    // their names.
    for (int i = 0; i < HomeTabs::Count; ++i) labels << home->tabButton(i)->text();
    EXPECT_EQ(labels, (QStringList{"Discovery", "Roles", "Chat", "Story", "Settings"}));
    EXPECT_EQ(quits, 0);

    // The next start goes straight to the tabs.
    auto* again = openHome();
    // Checked without a wait and without a handler for the dialog: the new page has to take the
    // consent from the preferences as it is built.
    EXPECT_TRUE(again->privacyAccepted());
    EXPECT_NE(again->tabButton(0), nullptr);
}

TEST_F(HomePageTest, HiddenTabPagesFollowTheFirstFrameAndAreBuiltOnce) {
    // With the consent already stored, the page opens on its tabs at once. The next checks must
    // come before anything runs the event loop, because that is when the hidden tabs get built.
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    auto* home = openHome();
    EXPECT_NE(home->tabPage(HomeTabs::Discovery), nullptr) << "the first tab is there for the first frame";
    for (const int index : {HomeTabs::Roles, HomeTabs::Chat, HomeTabs::Story, HomeTabs::Settings}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(home->tabPage(index), nullptr) << "a tab not shown yet costs the first frame nothing";
    }
    // After the first frame the others are built in the background, the chat list reading its rows.
    ASSERT_TRUE(test::waitUntil([&] {
        for (int index = 0; index < HomeTabs::Count; ++index)
            if (!home->tabPage(index)) return false;
        return true;
    }));
    // Then the chat page is warmed for the first chat opened, a part per turn, to its end.
    ASSERT_TRUE(test::waitUntil([] { return ChatPageWarmUp::partsRun() == ChatPageWarmUp::partCount(); }));
    auto* chatList = qobject_cast<ChatListPage*>(home->tabPage(HomeTabs::Chat));
    ASSERT_NE(chatList, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return chatList->isInitialized(); }));
    // The page built in the background is remembered before the first tap, so the checks below can
    // tell whether the tap shows that same page or builds another.
    QWidget* chatPage = chatList;
    tap(home, HomeTabs::Chat);
    EXPECT_EQ(home->tabPage(HomeTabs::Chat), chatPage);
    EXPECT_TRUE(chatPage->isVisible());
    EXPECT_FALSE(chatList->isLoading()) << "the first tap shows rows already read, not a busy bar";
    // Begins with the tab already shown, so a tap on the current tab is covered too, and then
    // visits the other four.
    for (const int index : {HomeTabs::Chat, HomeTabs::Roles, HomeTabs::Settings, HomeTabs::Discovery, HomeTabs::Story}) {
        SCOPED_TRACE(index);
        tap(home, index);
        EXPECT_EQ(home->selectedIndex(), index);
        ASSERT_NE(home->tabPage(index), nullptr);
        EXPECT_TRUE(home->tabPage(index)->isVisible()) << "the page shown is the tab's own";
    }
    EXPECT_EQ(home->tabPage(HomeTabs::Chat), chatPage) << "pages are built once";
    EXPECT_NE(qobject_cast<StoryPage*>(home->tabPage(HomeTabs::Story)), nullptr);
    // One page in the stack for each tab: a page built twice or a placeholder left behind would
    // raise the count.
    EXPECT_EQ(home->findChild<QStackedWidget*>("homeTabPages")->count(), int(HomeTabs::Count));
}

TEST_F(HomePageTest, ReminderWhileNoConfigurationHasAKeyOpensSettings) {
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    struct Case {
        const char* name;
        const char* configs;
        bool reminds;
    };
    // The order of the cases matters because they share one profile. The null entry leaves the
    // preference unwritten and so has to run first; each later case overwrites the value before
    // it. In the last one, configuration "a" has no key but "b" has "sk-1", and one key is enough
    // to keep the reminder away.
    const Case cases[] = {
        {"built-in configuration only", nullptr, true},
        {"empty key", R"([{"id":"a","name":"A","apiKey":""}])", true},
        {"one configuration with a key", R"([{"id":"a","name":"A","apiKey":""},{"id":"b","name":"B","apiKey":"sk-1"}])",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the reminder of the previous case, which would otherwise be taken for one shown
        // by the new page.
        ToastUtils::clearSnackBars();
        if (c.configs) env->preferences().setString("api_configs", c.configs);
        auto* home = openHome();
        settled();
        const bool shown = toast().value_or("") == "Please add API configuration first";
        EXPECT_EQ(shown, c.reminds);
        // Where no reminder is due there is no button to press, so the rest of the loop body
        // applies only to the cases that show one.
        if (!shown) continue;
        auto* toastWidget = dynamic_cast<ToastMessenger*>(ToastUtils::presenter())->current();
        ASSERT_NE(toastWidget, nullptr);
        QPushButton* ok = nullptr;
        for (auto* b : toastWidget->findChildren<QPushButton*>())
            if (b->text() == "OK") ok = b;
        ASSERT_NE(ok, nullptr);
        ok->click();
        EXPECT_EQ(home->selectedIndex(), HomeTabs::Settings);
    }
}

TEST_F(HomePageTest, ImportRequestsGoToTheirTab) {
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    QString role;
    QStringList stories;
    // Both importers are replaced before the page is opened, so the addresses are only recorded
    // and nothing is fetched from them.
    tabs.roleImporter = [&](const QString& url) { role = url; };
    tabs.storiesImporter = [&](const QStringList& urls) { stories = urls; };
    auto* home = openHome();
    // Moves away from the first tab beforehand, so that the unknown request can be seen to leave
    // the selection alone. On Discovery, a jump back to the start would go unnoticed.
    tap(home, HomeTabs::Chat);
    home->handleImport(Json{{"type", "unknown"}, {"data", "x"}});
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Chat);
    home->handleImport(Json{{"type", "role"}, {"data", "https://cards.example/a.png"}});
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Roles);
    EXPECT_EQ(role, "https://cards.example/a.png");
    home->handleImport(Json{{"type", "stories"}, {"data", {"https://s.example/1.json", "https://s.example/2.json"}}});
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Story);
    EXPECT_EQ(stories.size(), 2);
}

// The composition root's wiring end to end: the home route it registered builds the Chat tab over
// the world's chat list, and a card opens the chat page on a session of the world's registry.
TEST_F(HomePageTest, TheHomeRouteOpensAChatOfItsWorldFromTheChatTab) {
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    addChat("a", "Alpha", "2024-05-01T10:00:00.000");
    const auto homeRoute = env->routes().table().value(QStringLiteral("/"));
    ASSERT_TRUE(homeRoute);
    // The route is taken from the world's own table and not written anew, so the page is built by
    // the application's wiring. setNavigator() then makes this navigator the one on which the
    // opened chat appears.
    nav->registerRoute(QStringLiteral("/"), homeRoute);
    env->context().setNavigator(nav);
    nav->pushNamed(QStringLiteral("/"));
    auto* home = qobject_cast<MyHomePage*>(nav->currentPage());
    ASSERT_NE(home, nullptr);
    tap(home, HomeTabs::Chat);
    auto* list = qobject_cast<ChatListPage*>(home->tabPage(HomeTabs::Chat));
    ASSERT_NE(list, nullptr);
    // Waits for the list to have read its rows as well as for the single chat to be in the model,
    // since the click below needs an item with a position.
    ASSERT_TRUE(test::waitUntil([&] { return list->isInitialized() && list->listView()->model()->rowCount() == 1; }));
    QListView* view = list->listView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
    // The route name carries the chat's id: for the chat "a" it is the detail route followed by
    // "/a".
    const QString route = QLatin1String(routes::kChatDetail) + QStringLiteral("/a");
    ASSERT_TRUE(test::waitUntil([&] { return nav->routeNames().contains(route); }));
    EXPECT_NE(env->sessions().find("a"), nullptr) << "the page shows a session of the world's registry";
    nav->pop();
    // Closing the chat can leave work running, which has to end before the fixture takes down the
    // stores it may use.
    EXPECT_TRUE(test::waitForDetachedWork());
}

TEST_F(HomePageTest, TheBarHighlightsTheShownTabAtStartAfterATapAnImportAndAPageClosing) {
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    AppTheme::apply(QColor::fromRgba(ThemeService::kDefaultColor));
    auto* home = openHome();
    nav->resize(400, 800);
    nav->show();
    // Returns the list of checked buttons and not just one, so two highlighted tabs, or none, fail
    // the comparison as well as a wrong one.
    auto highlighted = [home] {
        QList<int> on;
        for (int i = 0; i < HomeTabs::Count; ++i)
            if (home->tabButton(i)->isChecked()) on << i;
        return on;
    };
    // The shown tab draws its icon in the theme's primary colour; the others do not.
    auto drawsPrimary = [home](int index) {
        const QImage shot = home->tabButton(index)->grab().toImage();
        const QColor primary = AppTheme::scheme().primary;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                // Adds up the differences of the three channels and accepts a total below 30,
                // which leaves room for slightly blended pixels. Against a primary of (0, 100,
                // 200), the pixel (10, 95, 205) differs by 20 and counts, while (10, 110, 210)
                // differs by 30 and does not.
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green()) +
                        std::abs(c.blue() - primary.blue()) < 30)
                    return true;
            }
        return false;
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int shown;
    };
    // The steps build on one another and must stay in this order: the last one expects Roles
    // because the import before it went there, and closing a page must not change that.
    const Step steps[] = {
        {"start", [] {}, HomeTabs::Discovery},
        {"tap on Chat", [&] { tap(home, HomeTabs::Chat); }, HomeTabs::Chat},
        {"an import of a role", [&] { home->handleImport(Json{{"type", "role"}, {"data", ""}}); }, HomeTabs::Roles},
        {"a page opened and closed over the tabs",
         [&] {
             nav->push(new QWidget, "/page");
             settled();
             nav->pop();
         },
         HomeTabs::Roles},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        settled();
        EXPECT_EQ(home->selectedIndex(), step.shown);
        EXPECT_EQ(highlighted(), QList<int>{step.shown});
        EXPECT_TRUE(drawsPrimary(step.shown));
        // Compares with one tab that is not shown: the first tab, or the second when the first is
        // the one shown. Without this, a bar that painted every icon in the primary colour would
        // pass.
        EXPECT_FALSE(drawsPrimary(step.shown == 0 ? 1 : 0));
    }
}
