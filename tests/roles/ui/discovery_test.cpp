/*
 * Runs the catalogue grid and the card detail page as real widgets against an HTTP server on the
 * loopback address. A test fills the answer table, points the sources at the server, pushes a page
 * on the navigator and waits for it to reach a state before it checks names, requests, files or
 * toasts. The detail fixture derives from the grid fixture, so both kinds of page are served from
 * the same table. Answers have to be in the table before the page asks for them, because the
 * lookup happens when a request arrives.
 */
#include "core/async.h"
#include "core/bundled_files.h"
#include "core/error_funnel.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/toggle_switch.h"
#include "plugins/json_preference_store.h"
#include "roles/catalogue_sources.h"
#include "roles/ui/card_grid_view.h"
#include "roles/ui/character_detail_page.h"
#include "roles/ui/discovery_page.h"
#include "shell/app_context.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/prompt_store.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>

namespace vorel::test {
namespace {

// Carries a value for each field the tests rely on, so a test can spoil a single one and know that
// this alone caused a rejection. The file path is relative and is resolved against the source that
// delivered the card.
Json card(const QString& id, const QString& name, const char* gender = "female") {
    return Json{{"id", toStd(id)},   {"name", toStd(name)}, {"fileName", "c.png"},        {"filePath", "files/c.png"},
                {"coverPath", ""},   {"fileType", "png"},   {"uploadTime", "2024-05-01"}, {"gender", gender},
                {"intro", "An intro"}, {"description", "d"},  {"personality", "p"}};
}

// The cards keep the order in which they are given, and the expected order of the merged grid
// depends on that.
QByteArray indexOf(std::initializer_list<Json> cards) {
    Json list = Json::array();
    for (const Json& c : cards) list.push_back(c);
    return QByteArray::fromStdString(Json{{"cards", list}}.dump());
}

// A fresh world with a Discovery tab over loopback catalogues.
class DiscoveryTest : public RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        // The lookup takes the request target as it was sent, without decoding, so a key for an
        // encoded name has to be written encoded as well, as in "/files/%E4%B8%AD.png". Anything
        // that is not in the table gets a 404, which tests use on purpose for sources such as
        // "/err".
        server.setHandler([this](const LoopbackHttpServer::Request& r) {
            const auto found = answers.find(QString::fromUtf8(r.target));
            return found != answers.end() ? *found : LoopbackHttpServer::Response::text("missing", 404);
        });
        // The Chinese address comes first and the English one second. Different paths let a test
        // tell from the request list which language was used.
        CatalogueSources::setDefaultBaseUrls(std::pair{server.url("/zh/oc"), server.url("/en/oc")});
        ErrorFunnel::setHandler([this](const QString& error, const QString&) { reported << error; });
    }
    // Both overrides are static and would reach into the next test. The bundled root is reset here
    // too, although one test alone sets it, so that it is restored even when that test stops early
    // at an ASSERT.
    void TearDown() override {
        CatalogueSources::setDefaultBaseUrls(std::nullopt);
        BundledFiles::setRootOverride(std::nullopt);
        RolesTest::TearDown();
    }

    // Each source gets its position as its id and order, so the argument order is the fetch order:
    // {"/one", "/two"} is stored with orders 0 and 1.
    void storeSources(const QStringList& urls) {
        Json sources = Json::array();
        for (int i = 0; i < urls.size(); ++i)
            sources.push_back(Json{{"id", std::to_string(i)}, {"url", toStd(server.url(urls[i]))}, {"order", i}});
        env->preferences().setString("home_api_urls", dumpCompact(sources));
    }
    // Keeps the pointer for the helpers below, so this has to run before shownNames is called.
    DiscoveryPage* open(DiscoveryPage::Wiring wiring = {}) {
        page = new DiscoveryPage(env->stores(), std::move(wiring));
        nav->push(page, QStringLiteral("/discovery"));
        return page;
    }
    // The end of loading is not enough, since a page that has not begun to fetch is not loading
    // either. Cards or an error text prove that a fetch has finished. A page that ends with
    // neither would run into the timeout, so the test without any catalogue waits for its button
    // instead.
    bool settled() {
        return waitUntil([&] { return page && !page->isLoading() && (page->cards().size() > 0 || page->errorText()); });
    }
    // The filter returns indices into the full card list rather than cards, so each one is looked
    // up there. The result has the order of the grid.
    QStringList shownNames(int tab) const {
        QStringList names;
        for (int i : page->getFilteredCharacters(tab)) names << page->cards().cards()[size_t(i)].name;
        return names;
    }
    // Keeps only the requests for an index, in the order in which they arrived, so that picture
    // requests from the grid don't disturb the comparison.
    QStringList requestedPaths() const {
        QStringList paths;
        for (const auto& r : server.requests())
            if (r.path().endsWith(QLatin1String("/cards.json"))) paths << r.path();
        return paths;
    }

    LoopbackHttpServer server;
    // Keyed by request target and read at each request, so a test can change an answer between two
    // fetches of the same page.
    QHash<QString, LoopbackHttpServer::Response> answers;
    QStringList reported;
    // Null until open() has run; settled() checks for that.
    DiscoveryPage* page = nullptr;
};

// One page goes through all the steps, and each step builds on the state left by the one before:
// no stored list, a stored list, an empty list and an unreadable one.
TEST_F(DiscoveryTest, SourcesFollowTheStoredListOrTheLanguageDefault) {
    answers["/en/oc/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("1", "English")}));
    answers["/zh/oc/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("1", "中文")}));
    open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(requestedPaths(), QStringList{"/en/oc/cards.json"});
    EXPECT_EQ(shownNames(0), QStringList{"English"});
    // No fetch is called here. The page has to notice the language change and load the other
    // default catalogue by itself.
    useLanguage("zh");
    ASSERT_TRUE(waitUntil([&] { return shownNames(0) == QStringList{"中文"}; }));
    EXPECT_EQ(requestedPaths().last(), QStringLiteral("/zh/oc/cards.json"));
    EXPECT_EQ(page->findChild<QTabBar*>("discoveryGenderTabs")->tabText(2), QStringLiteral("女性角色"));
    EXPECT_FALSE(env->preferences().contains("home_api_urls")) << "the page never writes the sources";

    // Stored orders 2, 0, 1 are fetched 0, 1, 2.
    server.clearRequests();
    env->preferences().setString(
        "home_api_urls", dumpCompact(Json::array({Json{{"id", "a"}, {"url", toStd(server.url("/s2"))}, {"order", 2}},
                                                  Json{{"id", "b"}, {"url", toStd(server.url("/s0"))}, {"order", 0}},
                                                  Json{{"id", "c"}, {"url", toStd(server.url("/s1"))}, {"order", 1}}})));
    // None of the three paths has an answer, so each gets a 404. That all three are still
    // requested shows that a failing source doesn't stop the ones after it.
    QCoro::waitFor(page->fetchCharactersFromAllApis());
    EXPECT_EQ(requestedPaths(), (QStringList{"/s0/cards.json", "/s1/cards.json", "/s2/cards.json"}));

    // An empty list: no request, the error view.
    server.clearRequests();
    env->preferences().setString("home_api_urls", "[]");
    QCoro::waitFor(page->fetchCharactersFromAllApis());
    EXPECT_TRUE(requestedPaths().isEmpty());
    // The text is Chinese because the language switched above is still in force.
    EXPECT_EQ(page->errorText().value_or(""), QStringLiteral("没有添加API地址"));

    // An unreadable list: the error handler hears of it, nothing is requested, the view stays.
    env->preferences().setString("home_api_urls", "{oops");
    QCoro::waitFor(page->fetchCharactersFromAllApis());
    EXPECT_TRUE(requestedPaths().isEmpty());
    // The list of reports is never cleared in this test, so a count of one also shows that the 404
    // answers above did not go to the error handler.
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(page->errorText().value_or(""), QStringLiteral("没有添加API地址"));
}

// A copy of the application that names no catalogue and carries no starter catalogue.
TEST_F(DiscoveryTest, WithoutAnyCatalogueTheTabInvitesToAddOne) {
    // An empty address for both languages means that there is no default catalogue. The bundled
    // root then has to point at an empty folder, or a shipped starter catalogue could fill the
    // grid.
    CatalogueSources::setDefaultBaseUrls(std::pair{QString(), QString()});
    QTemporaryDir nothingShipped;
    BundledFiles::setRootOverride(nothingShipped.path());
    open();
    auto* button = waitForVisible<QPushButton>("discoveryOpenSources");
    ASSERT_TRUE(button);
    // Having no catalogue at all is not treated as an error, unlike the stored empty list in the
    // test above, which shows an error text.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(page->errorText());
    EXPECT_FALSE(ToastUtils::rememberedText()) << "no error toast";
}

// Expected merge: "/one" gives dup and Alice, "/two" gives Bob and a second dup. The later dup
// replaces the content but keeps the first position, so the grid reads Dup late, Alice, Bob.
TEST_F(DiscoveryTest, CardsMergeAcrossSourcesAndBadSourcesAreSkipped) {
    Json later = card("dup", "Dup late");
    later["filePath"] = "late.png";
    answers["/one/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("dup", "Dup early"), card("a", "Alice")}));
    answers["/two/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("b", "Bob", "male"), later}));
    // One incomplete card rejects its whole source: Y is complete but doesn't appear in the grid
    // either.
    Json noPersonality = card("x", "X");
    noPersonality.erase("personality");
    answers["/bad1/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("y", "Y"), noPersonality}));
    Json badTime = card("z", "Z");
    // A thirteenth month is no date, and this single field is enough to drop the source.
    badTime["uploadTime"] = "2024-13-01";
    answers["/bad2/cards.json"] = LoopbackHttpServer::Response::json(indexOf({badTime}));
    // The body is a valid index, so the refusal can only come from its being sent as text instead
    // of JSON.
    answers["/text/cards.json"] = LoopbackHttpServer::Response::text(indexOf({card("t", "T")}));
    // The bad sources stand between and after the good ones, so the merge has to get past failures
    // to reach "/two".
    storeSources({"/one", "/bad1", "/err", "/two", "/bad2", "/text"});
    open();
    ASSERT_TRUE(settled());
    EXPECT_EQ(shownNames(0), (QStringList{"Dup late", "Alice", "Bob"}));
    // The picture address follows the source of the winning version, "/two", and not the source
    // that named the card first.
    EXPECT_EQ(page->cards().cards()[0].imageUrl(), server.url("/two/late.png"));
    EXPECT_FALSE(page->errorText());

    // With bad sources only, the error text appears even though an earlier fetch had filled the
    // grid.
    storeSources({"/err", "/text"});
    QCoro::waitFor(page->fetchCharactersFromAllApis());
    EXPECT_EQ(page->errorText().value_or(""), QStringLiteral("None of the catalogues could be read"));
}

TEST_F(DiscoveryTest, TabsAndSearchFilterTheGrid) {
    // "Female" with a capital has to count as female. "none" fits no gender tab, so that card is
    // found on tab 0 alone.
    answers["/s/cards.json"] = LoopbackHttpServer::Response::json(
        indexOf({card("1", "Alice", "Female"), card("2", "Bob", "male"), card("3", "Nobody", "none"),
                 card("4", "Malia", "female")}));
    storeSources({"/s"});
    open();
    ASSERT_TRUE(settled());
    auto* tabs = page->findChild<QTabBar*>("discoveryGenderTabs");
    auto* grid = page->findChild<QListView*>("discoveryGrid");
    EXPECT_EQ(tabs->count(), 4);
    EXPECT_EQ(grid->model()->rowCount(), 4);
    // Alice and Malia remain. Setting the index goes through the same signal as a click on the
    // tab.
    tabs->setCurrentIndex(2);
    EXPECT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(shownNames(3), QStringList{});
    QTest::mouseClick(page->findChild<QToolButton*>("discoverySearchButton"), Qt::LeftButton);
    auto* field = page->findChild<QLineEdit*>("discoverySearchField");
    // The blanks around the word check that the search trims its text while the field keeps what
    // was typed. The match ignores case and may lie inside a name: "ali" is found in Alice and in
    // Malia.
    QTest::keyClicks(field, "  ali ");
    EXPECT_EQ(field->text(), QStringLiteral("  ali "));
    EXPECT_EQ(grid->model()->rowCount(), 2) << "Alice and Malia under Female";
    // The search stays in force when the tab changes, so tab 0 shows two cards here and not four.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), QStringLiteral("Alice"));
    EXPECT_EQ(shownNames(0), (QStringList{"Alice", "Malia"}));
    auto* close = page->findChild<QToolButton*>("discoverySearchClose");
    // A click lands only on a button that has a size, so the test waits for the row to open far
    // enough.
    ASSERT_TRUE(waitUntil([&] { return close->height() > 10; })) << "the search row has grown";
    QTest::mouseClick(close, Qt::LeftButton);
    // Closing the search clears the text and lifts the filter. Tab 0 is selected, so all four
    // cards are back.
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(DiscoveryTest, OnlyTilesOnScreenFetchTheirCovers) {
    Json list = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json c = card(QString::number(i), QStringLiteral("Card %1").arg(i));
        // Each card gets its own cover path, so no two tiles can share a fetch and hide a request
        // from the count.
        c["coverPath"] = "covers/" + std::to_string(i) + ".png";
        list.push_back(c);
    }
    answers["/s/cards.json"] = LoopbackHttpServer::Response::json(QByteArray::fromStdString(Json{{"cards", list}}.dump()));
    storeSources({"/s"});
    open();
    ASSERT_TRUE(settled());
    auto* grid = page->findChild<QListView*>("discoveryGrid");
    auto* covers = page->findChild<CoverCache*>();
    ASSERT_TRUE(grid && covers);
    ASSERT_TRUE(waitUntil([&] { return grid->isVisible() && covers->fetchesStarted() > 0; }));
    // Painted once more, every tile on screen has asked for its cover by now, and no other has.
    grid->viewport()->repaint();
    // The exact number depends on the window and tile size, so the check is an upper bound far
    // below 200.
    EXPECT_LT(covers->fetchesStarted(), 20) << "200 cards, a window's worth of covers";
    auto coverRequests = [&] {
        QStringList paths;
        for (const auto& r : server.requests())
            if (r.path().contains(QLatin1String("/covers/"))) paths << r.path();
        return paths;
    };
    // The cache counts a fetch when it starts and the server counts it when it arrives, so the two
    // numbers may differ for a moment and are compared in a wait.
    EXPECT_TRUE(waitUntil([&] { return coverRequests().size() == covers->fetchesStarted(); }))
        << coverRequests().size() << " requests for " << covers->fetchesStarted() << " fetches";
}

TEST_F(DiscoveryTest, ALanguageSwitchMidFetchLeavesOnlyTheNewestCards) {
    LoopbackHttpServer::Response slow = LoopbackHttpServer::Response::json("");
    const QByteArray english = indexOf({card("e", "Old English")});
    // The body goes out in two pieces, the first ten bytes and then the rest, with a pause set for
    // the answer. This leaves time to switch the language while the English index is still
    // incomplete.
    slow.pieces = {english.left(10), english.mid(10)};
    slow.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    slow.pauseMs = 400;
    answers["/en/oc/cards.json"] = slow;
    answers["/zh/oc/cards.json"] = LoopbackHttpServer::Response::json(indexOf({card("z", "新")}));
    open();
    // The switch has to come after the English request has reached the server. Earlier, there
    // might be no older fetch to overtake.
    ASSERT_TRUE(waitUntil([&] { return !requestedPaths().isEmpty(); }));
    useLanguage("zh");
    ASSERT_TRUE(waitUntil([&] { return shownNames(0) == QStringList{"新"} && !page->isLoading(); }));
    // The older answer arrives and is dropped.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(shownNames(0), QStringList{"新"});
}

// The card detail page over a loopback catalogue's resources.
class CardDetailTest : public DiscoveryTest {
protected:
    CharacterDetailPage* openDetail(Json map) {
        detail = new CharacterDetailPage(std::move(map), env->stores(), {QUrl(server.url())});
        nav->push(detail, QStringLiteral("/detail"));
        return detail;
    }
    // Without a key the list is ignored and the card has no resources. The relative file path goes
    // with an absolute image address, so a test can tell which of the two the page used.
    Json cardMap(const char* key, Json list) {
        Json map = Json::object();
        map["name"] = "Card";
        map["intro"] = "intro";
        map["coverUrl"] = "";
        map["imageUrl"] = toStd(server.url("/files/c.png"));
        map["filePath"] = "files/c.png";
        if (key) map[key] = std::move(list);
        return map;
    }
    Json resource(const char* name, const char* path) { return Json{{"name", name}, {"path", toStd(server.url(path))}}; }
    QString toast() const { return ToastUtils::rememberedText().value_or(QString()); }
    // Waits for the dialog, so the import that asks must already be running and must not be
    // awaited by the caller. The ASSERT leaves only this helper, and the test goes on after it.
    // Leaving the loop means that no button has the label.
    void answerQuestion(const QString& label) {
        auto* dialog = waitForVisible<ChoiceDialog>();
        ASSERT_TRUE(dialog);
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == label) return QTest::mouseClick(b, Qt::LeftButton);
        ADD_FAILURE() << "no button " << label.toStdString();
    }
    CharacterDetailPage* detail = nullptr;
};

// Pushes a page and records what it is closed with.
struct Closing {
    QVariant result;
    // Kept apart from the result, because a page can also close without one, and an empty QVariant
    // would then look like a page that is still open.
    bool done = false;
};
// A QCoro task starts at once, so the page is already pushed when the caller's next line clicks on
// it. The rest runs after the page closes and writes through the pointer, so the Closing object
// has to live until then.
QCoro::Task<void> pushAndWait(AppNavigator* nav, QWidget* page, Closing* into) {
    auto shown = nav->pushForResult(page);
    into->result = co_await std::move(shown);
    into->done = true;
}

TEST_F(CardDetailTest, ImportClosesWithTheRoleRequestUnlessThePageIsLeftFirst) {
    // A page underneath makes one pop too many visible: if the import closed something after the
    // page was left, this route would be missing from the list.
    nav->push(new QWidget, QStringLiteral("/base"));
    openDetail(cardMap(nullptr, {}));
    QTest::mouseClick(detail->findChild<QPushButton*>("cardImport"), Qt::LeftButton);
    // The button is disabled as soon as the import starts, so a second click can't start another
    // one.
    EXPECT_FALSE(detail->findChild<QPushButton*>("cardImport")->isEnabled());
    nav->pop();  // leaving within the pause
    // The import has run to its end, the pause included.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(nav->routeNames(), QStringList{"/base"}) << "nothing else was closed";

    // The second half stays on the page until the import closes it. It uses the save button in
    // place of the import button and expects the card's image address as the data.
    Closing closing;
    auto* page = new CharacterDetailPage(cardMap(nullptr, {}), env->stores(), {});
    fireAndForget(pushAndWait(nav, page, &closing));
    QTest::mouseClick(page->findChild<QToolButton*>("characterDetailSave"), Qt::LeftButton);
    EXPECT_EQ(toast(), QStringLiteral("Importing role, please wait..."));
    ASSERT_TRUE(waitUntil([&] { return closing.done; }));
    EXPECT_EQ(parseJson(closing.result.toString()).value_or(Json()),
              (Json{{"type", "role"}, {"data", toStd(server.url("/files/c.png"))}}));
}

TEST_F(CardDetailTest, DownloadsLandInTheDownloadsFolderUnderAFreeNameAndTheToastNamesThePath) {
    answers["/files/%E4%B8%AD.png"] = LoopbackHttpServer::Response::text("zh", 200, "image/png");
    answers["/files/noext"] = LoopbackHttpServer::Response::text("plain", 200, "image/png");
    // Decoded, this name is "a/../b.png". Both separators become underscores, so the result is one
    // file name in the downloads folder and not a path.
    answers["/files/a%2F..%2Fb.png"] = LoopbackHttpServer::Response::text("ab", 200, "image/png");
    answers["/files/c.png"] = LoopbackHttpServer::Response::text("rel", 200, "image/png");
    struct Row {
        const char* name;
        QString filePath;
        QString file;
        QByteArray bytes;
    };
    // The rows share one folder and depend on their order. The third row leaves "My_Card", so the
    // inline data goes to "My_Card (1)"; the first row leaves "c.png", so the last one goes to "c
    // (1).png". The inline "aGk=" is Base64 for "hi".
    const Row rows[] = {{"relative takes imageUrl", "files/c.png", "c.png", "rel"},
                        {"percent-decoded", server.url("/files/%E4%B8%AD.png"), QStringLiteral("中.png"), "zh"},
                        {"no dot: the card's name", server.url("/files/noext"), "My_Card", "plain"},
                        {"separator inside", server.url("/files/a%2F..%2Fb.png"), "a_.._b.png", "ab"},
                        {"inline data under a taken name: a number", "data:text/plain;base64,aGk=", "My_Card (1)", "hi"},
                        {"and the next one the next", "files/c.png", "c (1).png", "rel"}};
    const QString downloads = env->downloadsPath();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json map = cardMap(nullptr, {});
        // The blank turns into an underscore in the file name, which gives "My_Card".
        map["name"] = "My Card";
        map["filePath"] = toStd(row.filePath);
        openDetail(map);
        QCoro::waitFor(detail->handleDownload());
        const QString path = downloads + QLatin1Char('/') + row.file;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << toast().toStdString();
        EXPECT_EQ(file.readAll(), row.bytes);
        EXPECT_EQ(toast(), QStringLiteral("Downloaded: ") + path);
        nav->pop();
    }
    EXPECT_TRUE(QDir(PathUtils::cachePath()).entryList(QDir::Files).filter(QStringLiteral("My_Card")).isEmpty())
        << "nothing lands in the private folders";
    // The message as a person sees it, under $VOREL_SHOTS (when set).
    if (const QString dir = qEnvironmentVariable("VOREL_SHOTS"); !dir.isEmpty()) {
        // This downloads the card once more and so adds another numbered file, "c (2).png". The
        // clipboard check further down therefore compares only the start of the name.
        openDetail(cardMap(nullptr, {}));
        QCoro::waitFor(detail->handleDownload());
        waitForShown(window.get());
        window->grab().save(dir + QStringLiteral("/download_message.png"));
    }
    // The drawn message carries the button that copies the path.
    QPushButton* copy = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* b : window->findChildren<QPushButton*>(QStringLiteral("toastAction")))
            if (b->isVisible() && b->text() == QStringLiteral("Copy path")) copy = b;
        return copy != nullptr;
    }));
    // Read before the click, so the comparison doesn't depend on what the click does to the
    // message.
    const QString shown = toast();
    copy->click();
    EXPECT_EQ(QStringLiteral("Downloaded: ") + QGuiApplication::clipboard()->text(), shown);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(downloads + QStringLiteral("/c (")));
    for (const char* bad : {"file:///etc/passwd", ""}) {
        SCOPED_TRACE(bad);
        Json map = cardMap(nullptr, {});
        map["filePath"] = bad;
        // The image address has to be cleared as well, because a relative path falls back to it,
        // as the first row above shows.
        map["imageUrl"] = "";
        openDetail(map);
        QCoro::waitFor(detail->handleDownload());
        EXPECT_TRUE(toast().contains(QStringLiteral("No valid download URL"))) << toast().toStdString();
        nav->pop();
    }
}

TEST_F(CardDetailTest, SectionsStartSelectedShareNamesAndWarnWhenEmpty) {
    // Two files share the name "Same". The selection works by name, so three rows give two
    // selected names.
    Json map = cardMap("stories", Json::array({resource("Same", "/s1.json"), resource("Same", "/s2.json"),
                                               Json{{"name", "Rel"}, {"path", "st/3.json"}}}));
    map["promptInjections"] = Json::array({resource("p1", "/p1"), resource("p2", "/p2"), resource("p3", "/p3")});
    openDetail(map);
    EXPECT_EQ(detail->selectedNames(CharacterDetailPage::Stories), (QStringList{"Same", "Rel"}));
    EXPECT_EQ(detail->selectedNames(CharacterDetailPage::PromptInjections).size(), 3);
    // The number in the button's name is that of the section: 0 for stories and 1 for event books.
    // A section without resources gets no button.
    EXPECT_FALSE(detail->findChild<QPushButton*>("importSection1")) << "no event-book section";
    auto switches = detail->findChildren<ToggleSwitch*>("resourceSwitch0");
    ASSERT_EQ(switches.size(), 3);
    // One click turns off both rows called "Same" and the click on the third row turns off "Rel".
    // Nothing is selected then, and the import has to warn.
    switches[0]->click();
    EXPECT_FALSE(switches[1]->isChecked()) << "one switch for both rows of the name";
    switches[2]->click();
    QTest::mouseClick(detail->findChild<QPushButton*>("importSection0"), Qt::LeftButton);
    EXPECT_EQ(toast(), QStringLiteral("Please select at least one story"));
    switches[2]->click();
    nav->pop();
    Closing closing;
    auto* again = new CharacterDetailPage(map, env->stores(), {});
    fireAndForget(pushAndWait(nav, again, &closing));
    // The import takes the names it is given and doesn't consult the switches: all stories start
    // selected, yet the result holds one address.
    QCoro::waitFor(again->importSelected(CharacterDetailPage::Stories, {"Rel"}));
    ASSERT_TRUE(waitUntil([&] { return closing.done; }));
    EXPECT_EQ(parseJson(closing.result.toString()).value_or(Json())["data"],
              Json::array({toStd(server.url("/en/oc/st/3.json"))}))
        << "a relative story path resolves against the language's default catalogue";
}

TEST_F(CardDetailTest, EventBooksAskBeforeReplacingAndKeepIdsSafe) {
    // Has the same id as the downloaded "/abc.json" and another name, so the name shows which
    // version survived.
    Json old{{"id", "abc"}, {"meta", Json{{"name", "Old"}}}, {"events", Json::array()}};
    ASSERT_TRUE(QCoro::waitFor(env->stores().eventBooks().saveEventBook(old)));
    answers["/abc.json"] = LoopbackHttpServer::Response::json(R"({"id":"abc","meta":{"name":"New"},"events":[]})");
    answers["/space.json"] = LoopbackHttpServer::Response::json(R"({"id":"a b","events":[]})");
    answers["/text.json"] = LoopbackHttpServer::Response::text(R"({"id":"t"})");
    openDetail(cardMap("eventBooks", Json::array({resource("Abc", "/abc.json"), resource("Spaced", "/space.json"),
                                                  resource("Missing", "/missing.json"), resource("Text", "/text.json")})));
    // Started without waiting, since the task stops at the question and can end only after the
    // test has answered it. The three names cover an id already in use, an unusable id and a 404,
    // and none of them keeps the others from being handled.
    auto importing = detail->importSelected(CharacterDetailPage::EventBooks, {"Abc", "Spaced", "Missing"});
    fireAndForget(std::move(importing));
    answerQuestion("Cancel");
    // The busy flag marks the end of the import; reading the store before that could miss the
    // second book.
    ASSERT_TRUE(waitUntil([&] { return !detail->isBusy(CharacterDetailPage::EventBooks); }));
    const Json books = QCoro::waitFor(env->stores().eventBooks().getEventBooks());
    QStringList names;
    // The spaced book has no meta data of its own, so its name comes from the resource that listed
    // it.
    for (const Json& b : books) names << jsonText(b["meta"], "name");
    names.sort();
    EXPECT_EQ(names, (QStringList{"Old", "Spaced"})) << "Cancel keeps the stored book; a spaced id gets a fresh one";
    for (const Json& b : books) EXPECT_TRUE(EventBookStore::isValidBookId(jsonText(b, "id")));
    EXPECT_EQ(toast(), QStringLiteral("Download event book failed: Missing"));

    QCoro::waitFor(detail->importSelected(CharacterDetailPage::EventBooks, {"Text"}));
    EXPECT_TRUE(toast().startsWith(QStringLiteral("Event book import failed: "))) << toast().toStdString();
}

TEST_F(CardDetailTest, KnowledgeTextsReplaceOnlyWhenAllowedAndDropStaleVectors) {
    // JSON is stored in compact form, so the blanks in this answer are gone from the file. The
    // plain text used later is stored as it came.
    answers["/lore"] = LoopbackHttpServer::Response::json(R"({ "lore" : [1, 2] })");
    openDetail(cardMap("knowledgeBases", Json::array({resource("lore.txt", "/lore")})));
    QCoro::waitFor(detail->importSelected(CharacterDetailPage::KnowledgeBases, {"lore.txt"}));
    // The resource name already ends in ".txt" and the store adds its own ending, hence the
    // doubled one. The vector calls below need this full name.
    const QString file = env->documentsPath() + QStringLiteral("/vectorBook/lore.txt.txt");
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray(R"({"lore":[1,2]})"));
    // The same QFile object is opened again after the loop, which needs it closed first.
    stored.close();
    EXPECT_EQ(toast(), QStringLiteral("Successfully imported knowledge book: lore.txt"));

    // Vectors are stored by hand so that the book counts as vectorized. Otherwise the last check
    // would hold without anything having been dropped.
    QCoro::waitFor(env->stores().knowledgeBooks().saveVectorizedContent(
        "lore.txt.txt", Json::array({Json{{"content", "x"}, {"embeddings", Json::array({0.1})}}})));
    answers["/lore"] = LoopbackHttpServer::Response::text("new text");
    // Both answers act on the same book, Cancel first. The checks after the loop see the state
    // after Replace: the new text, and no vectors, since those belonged to the old text.
    for (const char* choice : {"Cancel", "Replace"}) {
        SCOPED_TRACE(choice);
        fireAndForget(detail->importSelected(CharacterDetailPage::KnowledgeBases, {"lore.txt"}));
        answerQuestion(QString::fromLatin1(choice));
        ASSERT_TRUE(waitUntil([&] { return !detail->isBusy(CharacterDetailPage::KnowledgeBases); }));
    }
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("new text"));
    EXPECT_FALSE(QCoro::waitFor(env->stores().knowledgeBooks().isVectorized("lore.txt.txt")));
}

TEST_F(CardDetailTest, PromptFilesAreStoredTogetherOrNotAtAll) {
    answers["/two"] = LoopbackHttpServer::Response::json(R"({"prompts":[{"name":"a","content":"x"},{"name":"b","content":"y"}]})");
    answers["/broken"] = LoopbackHttpServer::Response::text("not json");
    openDetail(cardMap("promptInjections", Json::array({resource("Two", "/two"), resource("Broken", "/broken")})));
    // The comparison is with this snapshot rather than with an empty list, so prompts that exist
    // from the start do no harm.
    const Json before = env->stores().prompts().getInjectedPrompts();
    // The good file comes first in the selection. That its prompts are not stored shows that
    // nothing is written until each file has been read successfully.
    QCoro::waitFor(detail->importSelected(CharacterDetailPage::PromptInjections, {"Two", "Broken"}));
    EXPECT_EQ(env->stores().prompts().getInjectedPrompts(), before) << "nothing stored";
    EXPECT_TRUE(toast().startsWith(QStringLiteral("Prompt injection import failed: "))) << toast().toStdString();

    QCoro::waitFor(detail->importSelected(CharacterDetailPage::PromptInjections, {"Two"}));
    const Json after = env->stores().prompts().getInjectedPrompts();
    ASSERT_EQ(after.size(), before.size() + 2);
    // The file gives neither ids nor a status. The import has to make a distinct id for each
    // prompt and set the status to "global".
    EXPECT_NE(after[after.size() - 1]["id"], after[after.size() - 2]["id"]);
    EXPECT_EQ(after[after.size() - 1]["enableStatus"], "global");
    EXPECT_EQ(toast(), QStringLiteral("Successfully imported prompt injection: Two"));
}

}  // namespace
}  // namespace vorel::test
