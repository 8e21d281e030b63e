// A new user's first steps through the composed application: the starter catalogue on the first
// tab, a catalogue address of their own taking effect at once, the grid at a desktop's width, and
// the Lab reached from the About page or the command line.
#include "core/starter_catalogue.h"
#include "core/ui/app_navigator.h"
#include "core/ui/elided_label.h"
#include "moments/ui/moments_routes.h"
#include "roles/catalogue_sources.h"
#include "roles/png_processor.h"
#include "roles/ui/character_detail_page.h"
#include "roles/ui/discovery_page.h"
#include "settings/ui/about_page.h"
#include "settings/ui/chat_config_dialog.h"
#include "settings/ui/home_settings_page.h"
#include "settings/ui/lab_settings_page.h"
#include "settings/ui/settings_routes.h"
#include "settings/ui/user_guide_page.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/story_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/app_world.h"
#include "support/core_fixture.h"
#include "support/loopback_http_server.h"
#include "support/widget_waits.h"
#include "tools/ui/mcp_server_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBrowser>

using namespace vorel;

namespace {

// Nothing runs until a test calls start(), so each test can pick its language, window size and
// stored profile first. Until then world and home are null, and the helpers that read through them
// must not be called.
class FirstStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The build names no catalogue of its own: the starter catalogue it ships is the default.
        CatalogueSources::setDefaultBaseUrls(std::pair{QString(), QString()});
    }
    // The world goes first, so the application is torn down while the catalogue setting and the
    // plugin registry still hold what it was running with. The two resets after it undo state that
    // outlives the fixture and would otherwise reach the next test.
    void TearDown() override {
        world.reset();
        CatalogueSources::setDefaultBaseUrls(std::nullopt);
        // Registering a null pointer takes a test's fake launcher out again. It is done here as
        // well as in the test, because a failed assertion leaves the test body before its own
        // cleanup line.
        pluginRegistry().add<UrlLauncher>(std::shared_ptr<UrlLauncher>());
    }

    // `vorel` started over a fresh profile, in `language`; `beforeStart` runs over the profile first
    // (what Startup::main does with the command line, a stored setting).
    void start(const char* language, QSize size = QSize(400, 800),
               std::function<void(test::TestEnv&)> beforeStart = {}) {
        test::AppWorld::Options options;
        options.language = QString::fromLatin1(language);
        options.size = size;
        // The callback travels inside the options because AppWorld has to run it between creating
        // the profile and starting the application. Calling it after start() would be too late for
        // settings that are read during start-up.
        options.beforeStart = std::move(beforeStart);
        world = std::make_unique<test::AppWorld>(std::move(options));
        ASSERT_TRUE(world->started());
        // Borrowed from the world, which has to outlive it; after world.reset() this pointer must
        // not be used until the next start().
        home = world->home();
    }
    AppStores& stores() const { return world->stores(); }
    QWidget* window() const { return &world->window(); }
    // The cast gives null when the tab has no page yet or the page is of another class. The
    // helpers that call this use the result at once, so they rely on the first tab being built by
    // the time start() returns.
    DiscoveryPage* discovery() const { return qobject_cast<DiscoveryPage*>(home->tabPage(HomeTabs::Discovery)); }
    QStringList shownNames() const {
        QStringList names;
        auto* grid = discovery()->findChild<QListView*>("discoveryGrid");
        // The names come from the model and not from painted tiles, so cards scrolled out of view
        // are included, in the order the grid lists them.
        for (int row = 0; row < grid->model()->rowCount(); ++row) names << grid->model()->index(row, 0).data().toString();
        return names;
    }
    // Both halves matter: the count can already be right while a reload is still running, and a
    // finished load can have brought too few cards. The count is exact, so a surplus card keeps
    // the wait going until it fails too.
    bool loaded(int cards) const { return discovery()->cards().size() == cards && !discovery()->isLoading(); }

    // The settings tile with this title, on the page shown now.
    QWidget* tile(const QString& title) const {
        // All tiles share one object name, so the title property tells them apart. The visibility
        // check passes over tiles of pages that are alive but covered or hidden. Titles are
        // compared as shown, so a caller must pass the text of the current interface language.
        for (auto* t : window()->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (t->isVisible() && t->property("tileTitle").toString() == title) return t;
        return nullptr;
    }
    template <typename T>
    T* shownPage() const {
        // Waits for a page of type T to come to the top, since a click may open it some turns
        // later. Callers test the result against null to learn that it did not come.
        return world->waitForTop<T>();
    }
    // Scrolls the settings hub until the tile is in view and clicks it.
    void clickTile(const QString& title) {
        QWidget* t = nullptr;
        // The lookup is repeated on every poll because the page holding the tile may still be
        // opening. That lets tests call clickTile() twice in a row to walk down two levels of
        // settings without a wait of their own.
        ASSERT_TRUE(test::waitUntil([&] { return (t = tile(title)) != nullptr; })) << title.toStdString();
        // Several scroll areas can exist at once, one for each open page for instance.
        // ensureWidgetVisible() expects a widget inside the area's own content, so the areas that
        // do not contain the tile are passed over.
        for (auto* scroll : window()->findChildren<QScrollArea*>())
            if (scroll->isVisible() && scroll->isAncestorOf(t)) scroll->ensureWidgetVisible(t);
        QTest::mouseClick(t, Qt::LeftButton);
    }

    std::unique_ptr<test::AppWorld> world;
    MyHomePage* home = nullptr;
};

}  // namespace

TEST_F(FirstStepsTest, TheFirstTabOfAFreshStartShowsTheStarterCharactersInTheInterfacesLanguage) {
    // Checked before starting, so a missing catalogue is reported as such and not as a timeout
    // while waiting for nine cards.
    ASSERT_TRUE(StarterCatalogue::isAvailable()) << "the build copies the starter catalogue beside the tests";
    start("en");
    ASSERT_TRUE(test::waitUntil([&] { return loaded(9); })) << discovery()->errorText().value_or("").toStdString();
    EXPECT_TRUE(shownNames().contains("Mira Vale"));
    EXPECT_TRUE(shownNames().contains("Professor Tobias Renn"));
    EXPECT_FALSE(CatalogueSources::isStored(stores().preferences())) << "nothing is written by looking";

    // The other language's catalogue follows a switch of the interface language.
    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("zh")));
    // The English catalogue also has nine cards, so the count alone could be satisfied by the old
    // list right after the switch. The Chinese name shows that the new catalogue has replaced it.
    ASSERT_TRUE(test::waitUntil([&] { return loaded(9) && shownNames().contains(QStringLiteral("米拉·维尔")); }));
}

TEST_F(FirstStepsTest, TheStarterStoryAndEventBookImportFromTheirCardsPages) {
    start("en");
    ASSERT_TRUE(test::waitUntil([&] { return loaded(9); }));
    auto* grid = discovery()->findChild<QListView*>("discoveryGrid");
    // Cards can be loaded before the grid is on screen, and the clicks below need a grid that is
    // shown and has positions for its items.
    ASSERT_TRUE(test::waitUntil([&] { return grid->isVisible(); }));
    const auto openCard = [&](const QString& name) -> CharacterDetailPage* {
        const int row = int(shownNames().indexOf(name));
        // A name that is not in the grid gives row -1. Returning null hands the failure to the
        // caller's ASSERT_NE, where it is reported for the card in question.
        if (row < 0) return nullptr;
        const QModelIndex index = grid->model()->index(row, 0);
        // Scrolling has to come before visualRect(), whose result is relative to the viewport: for
        // a card below the visible part, the centre would lie outside the viewport and the click
        // would miss it.
        grid->scrollTo(index);
        // Item views receive their mouse events on the viewport, so the click is sent there and
        // not to the view itself.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        return shownPage<CharacterDetailPage>();
    };

    // Kestrel's story goes to the Story tab.
    CharacterDetailPage* kestrel = openCard(QStringLiteral("Kestrel"));
    ASSERT_NE(kestrel, nullptr);
    QTest::mouseClick(kestrel->findChild<QPushButton*>("importSection0"), Qt::LeftButton);
    // The import finishes some time after the click, so the story store is asked again on every
    // poll. Each poll runs the read to its end before looking through the titles, and the toast is
    // printed on failure because it may carry the reason.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const Json& story : QCoro::waitFor(stores().stories().getStoryConfigs()))
            if (jsonText(story, "title") == QLatin1String("The Last Delivery")) return true;
        return false;
    })) << world->shownToast().toStdString();
    EXPECT_EQ(home->selectedIndex(), HomeTabs::Story);

    // Elsbeth's event book goes to the event book library, its four events chained.
    QTest::mouseClick(home->tabButton(HomeTabs::Discovery), Qt::LeftButton);
    CharacterDetailPage* elsbeth = openCard(QStringLiteral("Elsbeth Marrow"));
    ASSERT_NE(elsbeth, nullptr);
    QTest::mouseClick(elsbeth->findChild<QPushButton*>("importSection1"), Qt::LeftButton);
    // Here the toast is the signal that the import has ended. The library is read once afterwards,
    // with no further polling, so the book has to be stored before the success message appears.
    ASSERT_TRUE(test::waitUntil(
        [&] { return world->shownToast() == QStringLiteral("Successfully imported event book: The Drowned Ledger"); }))
        << world->shownToast().toStdString();
    const Json books = QCoro::waitFor(stores().eventBooks().getEventBooks());
    // The profile is fresh, so exactly one book is expected. The assertion also guards the two
    // reads of books[0] below, which need an element to exist.
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(jsonText(books[0]["meta"], "name"), QStringLiteral("The Drowned Ledger"));
    EXPECT_EQ(books[0]["events"].size(), 4u);
}

TEST_F(FirstStepsTest, ACatalogueAddedInTheSettingsShowsOnTheFirstTabAtOnce) {
    test::LoopbackHttpServer server;
    const Json index = Json{{"cards", Json::array({Json{{"id", "own-1"},
                                                         {"name", "Wren"},
                                                         {"fileName", "wren.png"},
                                                         {"filePath", "cards/wren.png"},
                                                         {"coverPath", ""},
                                                         {"fileType", "png"},
                                                         {"uploadTime", "2025-01-02T03:04:05Z"},
                                                         {"gender", "female"},
                                                         {"intro", "A bird watcher."},
                                                         {"description", "d"},
                                                         {"personality", "p"}}})}};
    // Only the card list is served; other paths, the card's picture among them, get a 404. The
    // card must therefore appear in the grid even though its image cannot be fetched.
    server.setHandler([&](const test::LoopbackHttpServer::Request& r) {
        // The address typed further down ends in "/oc", and the request expected for it is
        // "/oc/cards.json": the application adds the list's file name to whatever base address it
        // is given.
        if (r.path() == QLatin1String("/oc/cards.json"))
            return test::LoopbackHttpServer::Response::json(QByteArray::fromStdString(index.dump()));
        return test::LoopbackHttpServer::Response::text("missing", 404);
    });
    // The list as the sources page stores it at its first change (the page takes its default row once
    // per run, so a test does not count on it).
    Json starter =
        Json::array({Json{{"id", "1"}, {"url", toStd(StarterCatalogue::baseUrl(false))}, {"order", 0}}});
    // The list is stored through beforeStart so that it is in the preferences when the application
    // first reads its sources. The callback runs inside start(), which keeps its reference to the
    // local variable valid.
    start("en", QSize(400, 800),
          [&](test::TestEnv& profile) { CatalogueSources::save(profile.stores().preferences(), starter); });
    // Nine cards are awaited first as the baseline. With that settled, the tenth card later on can
    // only come from the address added in between.
    ASSERT_TRUE(test::waitUntil([&] { return loaded(9); }));

    // Settings, Advanced Settings, Discovery Page Settings: the starter catalogue is listed by name.
    QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
    clickTile(QStringLiteral("Advanced Settings"));
    clickTile(QStringLiteral("Discovery Page Settings"));
    auto* sources = shownPage<HomeSettingsPage>();
    ASSERT_NE(sources, nullptr);
    auto* first = sources->findChild<ElidedLabel*>("apiUrlText");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Starter catalogue (comes with VOrel)"));

    QTest::mouseClick(sources->findChild<QPushButton*>("addApiUrl"), Qt::LeftButton);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The address field sits in a window of its own and not under the main window, so all
        // top-level widgets are searched. The visibility check leaves out a field that exists but
        // is not on screen.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* f = top->findChild<QLineEdit*>("apiUrlField"); f && f->isVisible()) field = f;
        return field != nullptr;
    }));
    QTest::keyClicks(field, server.url("/oc"));
    // The confirm button is looked up from the field's own window, which ties it to the dialog
    // that was just typed into.
    QTest::mouseClick(field->window()->findChild<QPushButton*>("apiUrlConfirm"), Qt::LeftButton);
    // Before the person even leaves the settings, the first tab has both catalogues' cards.
    ASSERT_TRUE(test::waitUntil([&] { return loaded(10); }));
    // The added source comes after the starter catalogue in the list, and its card after the nine
    // starter cards in the grid.
    EXPECT_EQ(shownNames().last(), QStringLiteral("Wren"));
    // loaded() counted the page's own cards; this counts the rows of the grid's model, so a card
    // that was fetched but not listed would be noticed.
    EXPECT_EQ(shownNames().size(), 10);
}

TEST_F(FirstStepsTest, TheGridTakesMoreColumnsInAWideWindowSoEveryTileShowsItsName) {
    start("en", QSize(1280, 800));
    ASSERT_TRUE(test::waitUntil([&] { return loaded(9); }));
    auto* grid = discovery()->findChild<QListView*>("discoveryGrid");
    ASSERT_TRUE(test::waitUntil([&] { return grid->isVisible(); }));
    test::waitForLaidOut(window());
    // At least four columns are also what the geometry below depends on: the item at index 3 is in
    // the first row only then. With three columns it would open the second row.
    EXPECT_GE(discovery()->columnCount(), 4);
    // The tiles of the first row lie side by side, and each one ends inside the visible grid, so
    // its name and intro at the bottom are in sight.
    const QRect first = grid->visualRect(grid->model()->index(0, 0));
    const QRect fourth = grid->visualRect(grid->model()->index(3, 0));
    // Equal top edges mean the same row. The rectangles are in viewport coordinates, so the bottom
    // edge can be compared directly with the viewport's height.
    EXPECT_EQ(first.top(), fourth.top());
    EXPECT_LE(first.bottom(), grid->viewport()->height());

    // The same window is made narrow, which shows that the column count follows a resize and is
    // not fixed when the page is built. The layout has to settle again before the count is read.
    world->window().resize(400, 800);
    test::waitForLaidOut(window());
    EXPECT_EQ(discovery()->columnCount(), 2);
}

TEST_F(FirstStepsTest, TheSettingsLeadToTheMcpServers) {
    start("en");
    QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
    clickTile(QStringLiteral("Advanced Settings"));
    clickTile(QStringLiteral("MCP Servers"));
    EXPECT_NE(shownPage<McpServerPage>(), nullptr);
}

// The User Guide tile opens the guide shipped with the application in the desktop's browser; where
// no browser opens it, the guide is read inside the application.
TEST_F(FirstStepsTest, TheUserGuideOpensInTheBrowserOrInsideTheApp) {
    start("en");
    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    // The fake is registered after the application has started, so the tile's handler has to look
    // the launcher up when it is clicked. A launcher taken from the registry at start-up would
    // bypass the fake and leave its list empty.
    pluginRegistry().add<UrlLauncher>(launcher);
    QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
    clickTile(QStringLiteral("User Guide"));
    ASSERT_TRUE(test::waitUntil([&] { return !launcher->launched.isEmpty(); }));
    EXPECT_TRUE(launcher->launched.first().isLocalFile());
    EXPECT_TRUE(launcher->launched.first().path().endsWith(QStringLiteral("/guide/en/index.html")))
        << launcher->launched.first().toString().toStdString();

    // The same fake stays registered but now reports failure, so the second click on the same tile
    // has to fall back to the page inside the application.
    launcher->succeed = false;
    clickTile(QStringLiteral("User Guide"));
    auto* guide = shownPage<UserGuidePage>();
    ASSERT_NE(guide, nullptr);
    // The page can be on top before its text is loaded, so the text is polled. Once the first
    // phrase is there, the second is checked without waiting.
    ASSERT_TRUE(test::waitUntil([&] { return guide->browser()->toPlainText().contains(QStringLiteral("Connecting a model")); }));
    EXPECT_TRUE(guide->browser()->toPlainText().contains(QStringLiteral("llama-server")));
    pluginRegistry().add<UrlLauncher>(std::shared_ptr<UrlLauncher>());
}

TEST_F(FirstStepsTest, SevenClicksOnTheVersionLineOpenTheLabInTheSettings) {
    start("en");
    QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
    // The hub must be built before the next check means anything: on a page still opening, a
    // missing Lab tile would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return tile(QStringLiteral("About")) != nullptr; }));
    EXPECT_EQ(tile(QStringLiteral("VOrel Lab")), nullptr) << "the Lab stays out of sight until it is asked for";
    clickTile(QStringLiteral("About"));
    auto* about = shownPage<AboutPage>();
    ASSERT_NE(about, nullptr);
    auto* version = about->findChild<QLabel*>("aboutVersion");
    // The number of clicks comes from the page's own constant, so the test follows it if it
    // changes. The toast is read straight after the loop, which requires the last click to show it
    // without delay.
    for (int i = 0; i < AboutPage::kLabClicks; ++i) QTest::mouseClick(version, Qt::LeftButton);
    EXPECT_EQ(world->shownToast(), QStringLiteral("The Lab is on: find it under Settings → Other Settings"));
    EXPECT_TRUE(stores().preferences().isLabEnabled());

    // Returns to the hub that was built while the Lab was still off; the new tile has to appear on
    // it without a restart.
    world->navigator()->pop();
    clickTile(QStringLiteral("VOrel Lab"));
    EXPECT_NE(shownPage<LabSettingsPage>(), nullptr);
}

TEST_F(FirstStepsTest, AStartWithTheEnableLabSwitchShowsTheLabInTheSettings) {
    // Starts as true so that the check below fails if the callback is not run at all, and not only
    // if the preference is wrong.
    bool onWithoutTheSwitch = true;
    // As Startup::main reads the command line over the profile before the start-up runs.
    start("en", QSize(400, 800), [&](test::TestEnv& profile) {
        PreferenceValueStore& preferences = profile.stores().preferences();
        // Applied first with the program name alone, which must leave the Lab off. Only then does
        // the second call add the switch, so the change can be traced to the switch and not to the
        // profile's default.
        Startup::applyCommandLine({QStringLiteral("vorel")}, preferences);
        onWithoutTheSwitch = preferences.isLabEnabled();
        Startup::applyCommandLine({QStringLiteral("vorel"), QLatin1String(Startup::kEnableLabSwitch)}, preferences);
    });
    EXPECT_FALSE(onWithoutTheSwitch);
    EXPECT_TRUE(stores().preferences().isLabEnabled());
    QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
    clickTile(QStringLiteral("VOrel Lab"));
    EXPECT_NE(shownPage<LabSettingsPage>(), nullptr);
}

// The language chosen on the Settings tab reaches the pages already built: the Story tab's title and
// the tab bar read Chinese, and back in English again.
TEST_F(FirstStepsTest, TheStoryTabFollowsALanguageChosenInTheSettings) {
    start("en");
    auto* story = world->showTab(HomeTabs::Story);
    ASSERT_NE(story, nullptr);
    // This pointer is kept across both language switches. Reading the new text through the same
    // label shows that the existing page is translated in place and not replaced.
    auto* title = story->findChild<QLabel*>("storyListTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Story list"));
    const QString englishTab = home->tabButton(HomeTabs::Story)->text();

    const auto choose = [&](const char* code) {
        world->showTab(HomeTabs::Settings);
        QComboBox* language = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto* box : window()->findChildren<QComboBox*>("languageDropdown"))
                if (box->isVisible()) language = box;
            return language != nullptr;
        }));
        // The entry is found by its language code, not its label, so the lookup works whichever
        // language is shown. findData() returns -1 for an unknown code, which the next line
        // catches.
        const int index = language->findData(QString::fromLatin1(code));
        ASSERT_GE(index, 0);
        language->setCurrentIndex(index);
        // Setting the index from code does not make Qt send activated(), which is kept for a
        // choice made by the user. It is emitted by hand so that the handler for a real choice
        // runs.
        emit language->activated(index);
    };
    choose("zh");
    world->showTab(HomeTabs::Story);
    EXPECT_TRUE(test::waitUntil([&] { return title->text() == QStringLiteral("剧本列表"); })) << title->text().toStdString();
    // The tab's text is compared with the remembered English one and need only differ. After
    // switching back it must be equal to it again.
    EXPECT_NE(home->tabButton(HomeTabs::Story)->text(), englishTab);

    choose("en");
    world->showTab(HomeTabs::Story);
    EXPECT_TRUE(test::waitUntil([&] { return title->text() == QStringLiteral("Story list"); })) << title->text().toStdString();
    EXPECT_EQ(home->tabButton(HomeTabs::Story)->text(), englishTab);
}

// The screens of these first steps, for a person to look at: set VOREL_SCREENSHOT_DIR to a folder
// and run this test (under Xvfb for the desktop's fonts); without it the test is skipped. Each
// language at the phone and the desktop width.
TEST_F(FirstStepsTest, TheFirstStepsScreensAsAPersonSeesThem) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to take the pictures";
    QDir().mkpath(folder);
    for (const char* language : {"en", "zh"})
        for (const QSize size : {QSize(400, 800), QSize(1280, 800)}) {
            start(language, size);
            // For the folder /tmp/shots, English and the narrow window, this gives
            // "/tmp/shots/first_en_400_", and the first picture becomes
            // "/tmp/shots/first_en_400_discovery.png". Language and width keep the four rounds
            // from overwriting one another.
            const QString prefix = QStringLiteral("%1/first_%2_%3_").arg(folder, QLatin1String(language)).arg(size.width());
            const auto shoot = [&](const char* name) {
                test::waitForLaidOut(window());
                world->grab(prefix + QLatin1String(name) + QStringLiteral(".png"));
            };
            const bool zh = QLatin1String(language) == QLatin1String("zh");
            ASSERT_TRUE(test::waitUntil([&] { return loaded(9); }));
            auto* grid = discovery()->findChild<QListView*>("discoveryGrid");
            test::waitUntil([&] { return grid->isVisible(); });
            test::waitForDetachedWork();  // the tiles' pictures
            shoot("discovery");
            const QModelIndex first = grid->model()->index(0, 0);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(first).center());
            // From here on, most pages are tested with if and not asserted: one that does not open
            // costs its own picture, and the round goes on with the next. Each page shown is
            // popped so that the following click finds the home page on top.
            if (shownPage<CharacterDetailPage>()) {
                shoot("card");
                world->navigator()->pop();
            }

            QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);
            clickTile(zh ? QStringLiteral("关于") : QStringLiteral("About"));
            if (auto* about = shownPage<AboutPage>()) {
                auto* version = about->findChild<QLabel*>("aboutVersion");
                // The Lab is switched on before the hub is photographed, so the settings_hub
                // picture includes its tile.
                for (int i = 0; i < AboutPage::kLabClicks; ++i) QTest::mouseClick(version, Qt::LeftButton);
                shoot("about_lab_on");
                world->navigator()->pop();
            }
            shoot("settings_hub");
            clickTile(zh ? QStringLiteral("进阶设置") : QStringLiteral("Advanced Settings"));
            shoot("advanced_settings");
            clickTile(zh ? QStringLiteral("发现页设置") : QStringLiteral("Discovery Page Settings"));
            if (shownPage<HomeSettingsPage>()) shoot("discovery_sources");
            // Two pops for two levels: first the catalogue sources page, then Advanced Settings,
            // which brings back the hub with the User Guide tile.
            world->navigator()->pop();
            world->navigator()->pop();

            auto launcher = std::make_shared<test::FakeUrlLauncher>();
            // A launcher that fails makes the guide open inside the application, where it can be
            // photographed, and keeps a real browser from being started.
            launcher->succeed = false;
            pluginRegistry().add<UrlLauncher>(launcher);
            clickTile(zh ? QStringLiteral("使用帮助") : QStringLiteral("User Guide"));
            if (auto* guide = shownPage<UserGuidePage>()) {
                test::waitUntil([&] { return !guide->browser()->toPlainText().isEmpty(); });
                shoot("user_guide");
                world->navigator()->pop();
            }
            world->navigator()->pushNamed(QLatin1String(routes::kCacheSettings));
            shoot("cache_settings");
            world->navigator()->pop();

            for (const auto& [route, name] : {std::pair{routes::kMomentsSettings, "moments_settings"},
                                              std::pair{routes::kMomentsAutoLog, "moments_auto_log"},
                                              std::pair{routes::kMomentsThinkingLog, "moments_thinking_log"}}) {
                world->navigator()->pushNamed(QLatin1String(route));
                shoot(name);
                world->navigator()->pop();
            }
            clickTile(zh ? QStringLiteral("聊天设置") : QStringLiteral("Chat Settings"));
            // The chat settings open as a separate window, so they are awaited and grabbed on
            // their own and not through the world's picture of the main window. Rejecting the
            // dialog closes it before the next tile is clicked.
            if (auto* dialog = test::AppWorld::waitForWindow<ChatConfigDialog>()) {
                test::waitForLaidOut(dialog);
                dialog->grab().save(prefix + QStringLiteral("chat_settings.png"));
                dialog->reject();
            }
            clickTile(zh ? QStringLiteral("MCP 服务器") : QStringLiteral("MCP Servers"));
            if (shownPage<McpServerPage>()) {
                shoot("mcp_servers");
                world->navigator()->pop();
            }

            world->showTab(HomeTabs::Story);
            shoot("story_tab");
            // start() builds the new world before its assignment would destroy the old one.
            // Dropping the old one here keeps two applications from existing at the same time
            // between rounds.
            world.reset();
        }
}
