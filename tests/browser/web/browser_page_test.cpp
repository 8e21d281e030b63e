/*
 * Drives a BrowserPage against a web server on the loopback address and checks what reaches the
 * server, the page, the downloads folder and the role store. The fixture's serve answers the
 * requests, except in the cookie test, which sets its own handler. The web engine works on while a
 * test runs, so spies and dialog answers are set up before the action that needs them, and checks
 * wait for a signal or a condition. To show that something did not happen, a test first waits for
 * a later event that would have come after it.
 */
#include "browser/web/browser_page.h"

#include "browser/ad_blocker_service.h"
#include "browser/browser_address.h"
#include "browser/browser_entry_store.h"
#include "browser/web/browser_downloader.h"
#include "browser/web/browser_test_support.h"
#include "browser/web/browser_web_view.h"
#include "core/async.h"
#include "core/toast_utils.h"
#include "core/ui/crop_dialog.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "roles/ui/role_config_dialog.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/dialog_answers.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkCookie>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

namespace vorel::test {
namespace {

using Server = LoopbackHttpServer;

// Wraps a body in a full page titled "Fixture", the title that tests read back from the page and
// from the picture context.
QByteArray html(const QByteArray& body, const QByteArray& head = {}) {
    return "<!doctype html><html><head><title>Fixture</title>" + head + "</head><body>" + body + "</body></html>";
}

Server::Response page(const QByteArray& body, const QByteArray& head = {}) {
    return Server::Response::text(html(body, head), 200, "text/html; charset=utf-8");
}

// The server is a member, so it still answers while TearDown runs and goes only with the fixture
// object. The base fixture supplies env, nav and window.
class BrowserPageTest : public RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        // The handler is in place before the page exists, so even its first request would find an
        // answer.
        server.setHandler([this](const Server::Request& r) { return serve(r); });
        browser = new BrowserPage(env->stores());
        nav->push(browser, QStringLiteral("/browser"));
        EXPECT_TRUE(waitForShown(browser));
    }
    void TearDown() override {
        ToastUtils::clearSnackBars();
        RolesTest::TearDown();
    }

    // Routes go by the path without its query, so /big.png?late and /attach?3 get the same answers
    // as the bare paths. A path without a route ends in the 404 at the bottom.
    Server::Response serve(const Server::Request& r) {
        const QString path = r.path();
        if (path == QLatin1String("/")) return page("<a id='card' href='/CARD.JSON'>card</a><p>home</p>");
        if (path == QLatin1String("/CARD.JSON"))
            return Server::Response::json(R"({"name":"Web Ann","description":"found"})");
        if (path == QLatin1String("/ann.png")) {
            const Json card =
                Json::parse(R"({"spec":"chara_card_v2","data":{"name":"Web Ann","description":"found"}})");
            return {200, {{"Content-Type", "image/png"}}, cardPng(card, "chara")};
        }
        // HTML under a picture's name: it lets a test tell whether the address alone or the query
        // after it decides between opening and downloading.
        if (path == QLatin1String("/x.png")) return page("<p>a page named like a picture</p>");
        if (path == QLatin1String("/missing.png")) return Server::Response::text("gone", 404);
        if (path == QLatin1String("/notes.json")) return Server::Response::json(R"({"just":"data"})");
        if (path == QLatin1String("/big.png"))
            return {200, {{"Content-Type", "image/png"}}, pngPicture(QSize(600, 600))};
        // One pixel short of 600 in width but far over it in height, so a picture that passes on
        // one side only, or on area, can be told from one that passes on both.
        if (path == QLatin1String("/tall.png"))
            return {200, {{"Content-Type", "image/png"}}, pngPicture(QSize(599, 2000))};
        if (path == QLatin1String("/ads/banner.png")) return {200, {{"Content-Type", "image/png"}}, pngPicture()};
        if (path == QLatin1String("/images")) {
            // /ads/tracker.js has no route. If the request got through, the 404 would fire onerror
            // and leave "failed" in data-ad. The last script adds its picture after 300 ms, so
            // that the button code also has to deal with pictures that join the page later.
            return page(
                "<div><img id='big' src='/big.png'></div><div><img id='tall' src='/tall.png'></div>"
                "<div id='late'></div><img src='/ads/banner.png'>"
                "<script src='/ads/tracker.js' onload=\"document.body.setAttribute('data-ad', 'answered')\""
                " onerror=\"document.body.setAttribute('data-ad', 'failed')\"></script>"
                "<script>setTimeout(function(){ var i = document.createElement('img'); i.src = '/big.png?late';"
                " document.getElementById('late').appendChild(i); }, 300);</script>");
        }
        if (path == QLatin1String("/blob")) {
            // The link gets its address from a script, since a blob address exists only once the
            // page runs. The block display and large type make it a wide target for a real mouse
            // click.
            return page(
                "<a id='blob' download='n.json' style='display:block;font-size:40px'>save</a>"
                "<script>document.getElementById('blob').href = URL.createObjectURL("
                "new Blob(['{\\\"kept\\\":true}'], {type: 'application/json'}));</script>");
        }
        if (path == QLatin1String("/quoted")) {
            // The HTML parser decodes the entities, so the picture's address really ends in q="]'
            // and holds both kinds of quote and a bracket, which would end a selector string that
            // did not escape them.
            return page(
                "<figure><img alt='Knight' src='/big.png?q=&quot;]&#39;'>"
                "<figcaption>Sir Aldo guards the northern pass.</figcaption></figure>");
        }
        if (path == QLatin1String("/attach")) {
            // Two names are offered. The extended one decodes to "€ rates" (e2 82 ac is the euro
            // sign, 20 the space) and is the one the saved file must bear, not the plain one with
            // its path.
            return {200,
                    {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename*=UTF-8''%e2%82%ac%20rates; filename=\"../../x\""}},
                    "1.2"};
        }
        if (path == QLatin1String("/long")) return page("<div style='height:5000px'>long</div>");
        if (path == QLatin1String("/many")) {
            // Four frames with different queries start four downloads without a click.
            return page(
                "<script>for (var i = 1; i <= 4; i++) { var f = document.createElement('iframe');"
                " f.src = '/attach?' + i; document.body.appendChild(f); }</script>");
        }
        return Server::Response::text("not found", 404);
    }

    // Loads a path and returns once the app's scripts are in the page. The spy is made before the
    // load so that an early signal counts too. A failed ASSERT_TRUE leaves only this helper; the
    // calling test goes on.
    void open(const QString& path) {
        QSignalSpy applied(browser, &BrowserPage::pageScriptsApplied);
        QCoro::waitFor(browser->loadUrl(server.url(path)));
        ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; })) << "page did not finish: " << path.toStdString();
    }
    // Runs a script in the world of the app's own scripts, where window.__vorelHost exists, and
    // keeps the event loop going until the result is back. The elements are the same ones the
    // page's scripts see, but variables are not shared with them. The result is the value of the
    // last expression, which is why some scripts end in "; 1".
    QVariant js(const QString& script) { return QCoro::waitFor(browser->webView()->runScript(script)); }
    // Counts since the server started, so visits to one path add up over a test, whatever their
    // queries.
    int requestsFor(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path() == path ? 1 : 0;
        return n;
    }
    QString downloads() const { return browser->downloadsFolder(); }

    Server server;
    BrowserPage* browser = nullptr;
};

TEST_F(BrowserPageTest, TypedWordsSearchAndAddressesOpen) {
    // The home face shows the built-in bookmarks; typing a word would search.
    EXPECT_FALSE(browser->isShowingWebView());
    EXPECT_EQ(browser->bookmarks().size(), 10u);
    // Only the address is built here and nothing is loaded, so the test needs no outside network.
    EXPECT_TRUE(BrowserAddress::formatUrl(QStringLiteral("cats"))
                    .startsWith(QStringLiteral("https://www.bing.com/search?q=cats")));
    open(QStringLiteral("/"));
    EXPECT_TRUE(browser->isShowingWebView());
    EXPECT_EQ(browser->currentTitle(), QStringLiteral("Fixture"));
    // The home face shown earlier left no entry: the list holds just the page that was opened.
    EXPECT_EQ(browser->history().size(), 1u);
    EXPECT_EQ(toQ(browser->history()[0]["url"].get<std::string>()), server.url(QStringLiteral("/")));
    browser->goHome();
    EXPECT_FALSE(browser->isShowingWebView());
    EXPECT_TRUE(browser->addressBox()->text().isEmpty());
}

TEST_F(BrowserPageTest, HomeShowsTwelveBookmarksAndFiveVisits) {
    BrowserEntryStore entries(env->preferences());
    Json bookmarks = Json::array();
    Json history = Json::array();
    for (int i = 0; i < 15; ++i)
        entries.addBookmark(bookmarks, QStringLiteral("https://b%1.example").arg(i), QStringLiteral("B%1").arg(i));
    for (int i = 0; i < 8; ++i) entries.addToHistory(history, QStringLiteral("https://h%1.example").arg(i), {});
    entries.saveBookmarks(bookmarks);
    entries.saveHistory(history);
    // The page from SetUp was built before these entries were stored, so a second one is pushed on
    // top to show them: 12 of the 15 bookmarks and 5 of the 8 visits.
    auto* page = new BrowserPage(env->stores());
    nav->push(page, QStringLiteral("/browser"));
    ASSERT_TRUE(waitForShown(page));
    auto shown = [page](const char* name) {
        int n = 0;
        // Hidden widgets are left out, so tiles that exist but are not shown do not raise the
        // count.
        for (QWidget* w : page->findChildren<QWidget*>(QLatin1String(name))) n += w->isHidden() ? 0 : 1;
        return n;
    };
    EXPECT_EQ(shown("bookmarkTile"), 12);
    EXPECT_EQ(shown("recentVisit"), 5);
}

TEST_F(BrowserPageTest, BlockedResourcesNeverReachTheServerAndLargePicturesGetTheButton) {
    // The rule has to be there before the page opens, because the banner and the tracker are
    // requested while it loads.
    AdBlockerService::instance().addBlockRule(QStringLiteral("/ads/"));
    open(QStringLiteral("/images"));
    EXPECT_EQ(requestsFor(QStringLiteral("/ads/banner.png")), 0);
    EXPECT_EQ(requestsFor(QStringLiteral("/ads/tracker.js")), 0);
    // The page sees an (empty) answer, as from a server, not a failed request.
    EXPECT_TRUE(waitUntil([&] { return !js("document.body.getAttribute('data-ad')").isNull(); }));
    EXPECT_EQ(js("document.body.getAttribute('data-ad')").toString(), QStringLiteral("answered"));
    // 600 × 600 gets the button, 599 × 2000 none; the picture added later gets its own.
    EXPECT_TRUE(
        waitUntil([&] { return js("document.querySelectorAll('.img2card-convert-btn').length").toInt() == 2; }));
    // Each of these two pictures sits in a div of its own, so a search from the parent finds only
    // a button that belongs to this picture.
    EXPECT_EQ(
        js("document.getElementById('tall').parentElement.querySelectorAll('.img2card-convert-btn').length").toInt(),
        0);
}

TEST_F(BrowserPageTest, HostilePagesCannotPressTheButtonsOrReachTheBridge) {
    open(QStringLiteral("/images"));
    ASSERT_TRUE(
        waitUntil([&] { return js("document.querySelectorAll('.img2card-convert-btn').length").toInt() >= 1; }));
    QSignalSpy toCard(browser->webView(), &BrowserWebView::imageToCardRequested);
    QSignalSpy data(browser->webView(), &BrowserWebView::downloadDataReceived);
    // This name hides the fixture's downloads() for the rest of the test.
    QSignalSpy downloads(browser->webView(), &BrowserWebView::downloadRequested);
    // The page's own world: the bridge does not exist there, and scripted clicks are not the person's.
    browser->webView()->runMainWorldScript(QStringLiteral(
        "document.querySelector('.img2card-convert-btn').click();"
        "try { qt.webChannelTransport.send('{}'); } catch (e) {}"
        "var a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['{}'])); a.download = 'n.json';"
        "document.body.appendChild(a); a.click();"
        "window.__vorelHost && window.__vorelHost.post('imageToCard', 'https://evil.example/x.png');"));
    // The script has run to its end, its download has reached the view and been handled (taken
    // from the engine and fetched as the view's own, which no blob can be), and a message the bridge
    // carries after whatever the script may have sent has arrived.
    ASSERT_TRUE(waitUntil([&] { return js("document.querySelectorAll('a[download]').length").toInt() == 1; }));
    // wait() sees only signals that come after it starts, so a download that was already reported
    // has to be caught by the count first.
    ASSERT_TRUE(downloads.count() > 0 || downloads.wait(kEventWaitMs));
    ASSERT_TRUE(waitForDetachedWork());
    QSignalSpy direction(browser->webView(), &BrowserWebView::scrollDirection);
    js("window.__vorelHost.post('scrollEvent', 'show'); 1");
    ASSERT_TRUE(direction.count() > 0 || direction.wait(kEventWaitMs));
    EXPECT_EQ(toCard.count(), 0);
    EXPECT_EQ(data.count(), 0);
}

TEST_F(BrowserPageTest, FileAddressesDownloadInsteadOfNavigating) {
    open(QStringLiteral("/"));
    // Kept to show below that a file address leaves the view where it was.
    const QString before = browser->webView()->url().toString();

    // A card: the import question, declined: saved under its own name, the page stays.
    QSignalSpy handled(browser, &BrowserPage::downloadHandled);
    // The answer is queued before the load because the question appears while waitUntil runs the
    // event loop. Choice 0 declines the import; the test of imported cards gives 1 to accept it.
    answerChoices({0});
    browser->webView()->load(QUrl(server.url(QStringLiteral("/CARD.JSON"))));
    // The spy is not cleared between the steps, so the expected count climbs from 1 to 4 through
    // this test.
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }));
    EXPECT_TRUE(QFile::exists(QDir(downloads()).filePath(QStringLiteral("CARD.JSON"))));
    EXPECT_EQ(browser->webView()->url().toString(), before);

    // The same name again gets a number; a plain JSON file asks nothing.
    answerChoices({0});
    browser->webView()->load(QUrl(server.url(QStringLiteral("/CARD.JSON"))));
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 2; }));
    // The number goes between the stem and the extension, so the file keeps its type: CARD.JSON
    // becomes CARD (1).JSON.
    EXPECT_TRUE(QFile::exists(QDir(downloads()).filePath(QStringLiteral("CARD (1).JSON"))));
    // No answer is queued for this one: {"just":"data"} has neither a name nor a description, so
    // it is no card.
    browser->webView()->load(QUrl(server.url(QStringLiteral("/notes.json"))));
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 3; }));
    EXPECT_TRUE(QFile::exists(QDir(downloads()).filePath(QStringLiteral("notes.json"))));

    // A query after ".png" is no file address: the page opens.
    browser->webView()->load(QUrl(server.url(QStringLiteral("/x.png?s=2"))));
    EXPECT_TRUE(waitUntil([&] { return browser->webView()->url().toString().endsWith(QStringLiteral("/x.png?s=2")); }));
    EXPECT_TRUE(waitUntil([&] { return browser->currentTitle() == QLatin1String("Fixture"); }));

    // A ".png" that cannot be downloaded: the toast, then the address opens as a page.
    browser->webView()->load(QUrl(server.url(QStringLiteral("/missing.png"))));
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 4; }));
    EXPECT_EQ(ToastUtils::rememberedText(),
              QStringLiteral("Download failed: Exception: Cannot get data from URL: 404"));
    EXPECT_TRUE(
        waitUntil([&] { return browser->webView()->url().toString().endsWith(QStringLiteral("/missing.png")); }));
    // The view's address moves before its request reaches the server; the page it opened is
    // loaded in full once that request has been answered.
    EXPECT_TRUE(waitUntil([&] {
        return requestsFor(QStringLiteral("/missing.png")) == 2 && js("document.readyState").toString() == "complete";
    }));
    // The first request is the download that got the 404, the second the page load that followed.
    // That second load goes to the same ".png" address and must not become a download again, or
    // the two would take turns without end.
    EXPECT_EQ(requestsFor(QStringLiteral("/missing.png")), 2) << "downloaded once, then opened once";
}

TEST_F(BrowserPageTest, DownloadsTheWebViewStartsAreFetchedAgainAndNamedByTheServer) {
    open(QStringLiteral("/"));
    QSignalSpy handled(browser, &BrowserPage::downloadHandled);
    // The path has no extension to mark it as a file, so it starts as a normal page load. The
    // attachment header in the answer is what makes the web engine turn it into a download.
    browser->webView()->load(QUrl(server.url(QStringLiteral("/attach"))));
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }));
    QFile saved(QDir(downloads()).filePath(QString::fromUtf8("€ rates")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("1.2"));
    EXPECT_TRUE(ToastUtils::rememberedText()->startsWith(QStringLiteral("Saved: ")));
}

// A page that starts downloads by itself gets its first one; the person is asked once before the
// next, and a "Block" holds for the rest the page starts: one file, one question.
TEST_F(BrowserPageTest, APageStartingDownloadsByItselfAsksBeforeTheSecond) {
    open(QStringLiteral("/"));
    QSignalSpy handled(browser, &BrowserPage::downloadHandled);
    QSignalSpy requested(browser->webView(), &BrowserWebView::downloadRequested);
    // The questions shown: the answer comes from the event loop a moment after the question
    // shows, and the page's last downloads are refused while it is still open.
    struct QuestionsShown : QObject {
        int count = 0;
        // Installed on the application, the filter sees the events of the dialogs wherever they
        // are created. Returning false passes the event on, so counting changes nothing in how the
        // question behaves.
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == QEvent::Show && qobject_cast<ChoiceDialog*>(watched)) ++count;
            return false;
        }
    } questions;
    qApp->installEventFilter(&questions);
    // Looks through the application's widgets, since the dialog is not reachable from the page by
    // a known name.
    const auto questionOpen = [] {
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<ChoiceDialog*>(w) && w->isVisible()) return true;
        return false;
    };
    // Just one answer is prepared, the "Block". It has to cover the second download and the two
    // after it.
    answerChoices({0});
    open(QStringLiteral("/many"));
    // All four downloads reach the view, but only the first one is reported as handled. The
    // blocked ones add nothing to that count.
    ASSERT_TRUE(waitUntil([&] { return requested.count() == 4 && handled.count() == 1; }))
        << requested.count() << " requested, " << handled.count() << " handled";
    ASSERT_TRUE(waitUntil([&] { return questions.count >= 1 && !questionOpen(); })) << "the question was answered";
    // Gives a wrongly queued second question a few turns of the event loop to show itself before
    // the counts are read.
    endEventLoopTurn(3);
    qApp->removeEventFilter(&questions);
    EXPECT_EQ(questions.count, 1) << "one question";
    EXPECT_FALSE(questionOpen()) << "a second question";
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files).size(), 1)
        << QDir(downloads()).entryList(QDir::Files).join(u',').toStdString();
    EXPECT_EQ(handled.count(), 1);
}

TEST_F(BrowserPageTest, CardsImportedFromTheWebLandInTheRoleLibrary) {
    open(QStringLiteral("/"));
    // A PNG card: Import, the avatar is cut from its picture, Save stores the role.
    answerChoices({1});
    browser->webView()->load(QUrl(server.url(QStringLiteral("/ann.png"))));
    RoleConfigDialog* editor = waitForVisible<RoleConfigDialog>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->form().name, QStringLiteral("Web Ann"));
    // The crop dialog comes up without a further click, while the editor already shows the name
    // from the card.
    auto* crop = waitForVisible<CropDialog>();
    ASSERT_TRUE(crop);
    QTest::mouseClick(crop->findChild<QPushButton*>(QStringLiteral("cropSave")), Qt::LeftButton);
    // The cut picture reaches the form some time after the click. Pressing Save before that would
    // store the role without its avatar.
    ASSERT_TRUE(waitUntil([&] { return editor->form().avatarFile.has_value(); }));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("roleSave")), Qt::LeftButton);
    // The role is looked for in the store and not in the editor, and repeatedly, because saving
    // ends some time after the click.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& role : env->stores().roles().getRoleConfigs())
            if (role.value("name", std::string()) == "Web Ann") return true;
        return false;
    }));
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Role card imported"));
    EXPECT_TRUE(QDir(downloads()).entryList(QDir::Files).isEmpty()) << "an imported card is not also saved";
}

TEST_F(BrowserPageTest, BlobLinksThePersonClicksAreSavedUnderTheirName) {
    open(QStringLiteral("/blob"));
    QSignalSpy handled(browser, &BrowserPage::downloadHandled);
    // The middle of the link in page coordinates. They serve as widget coordinates below, which
    // holds while the page is neither scaled nor scrolled.
    const QVariantList box = js("var r = document.getElementById('blob').getBoundingClientRect();"
                                "[r.left + r.width / 2, r.top + r.height / 2]")
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    // Qt WebEngine takes its input on the focus proxy, not on the view itself, so a click sent to
    // the view would not reach the page.
    QWidget* surface = browser->webView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }));
    QFile saved(QDir(downloads()).filePath(QStringLiteral("n.json")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(R"({"kept":true})"));
}

TEST_F(BrowserPageTest, ImageContextIsFoundForAddressesWithQuotes) {
    open(QStringLiteral("/quoted"));
    // The address is given as the picture's src reads after decoding, with the raw quotes. The
    // labels in the expected text mean "page title" and "picture description", the latter taken
    // from the alt text.
    const QVariant context = js(BrowserPage::imageContextScript(QStringLiteral("/big.png?q=\"]'")));
    // The caption as a nearby text, then as the text of the level that holds the picture.
    EXPECT_EQ(context.toString(),
              QStringLiteral("页面标题: Fixture\n图片描述: Knight\nSir Aldo guards the northern pass.\n"
                             "Sir Aldo guards the northern pass."));
    // A picture that is not on the page gives null and not an empty text, so a caller can tell the
    // two apart.
    EXPECT_TRUE(js(BrowserPage::imageContextScript(QStringLiteral("/elsewhere.png"))).isNull());
}

TEST_F(BrowserPageTest, BackStepsThroughTheWebHistoryThenHome) {
    open(QStringLiteral("/"));
    open(QStringLiteral("/long"));
    // The key press needs the engine's history to hold the first page already; without a step back
    // it would lead home at once.
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->history()->canGoBack(); }));
    QWidget* focus = browser->webView()->focusProxy();
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return browser->webView() && browser->webView()->url().path() == QLatin1String("/"); }));
    EXPECT_TRUE(browser->isShowingWebView());
    // Alt+Left does the same as Escape. The view is back on its first page by now, so the next
    // step has no web page to go to and ends on the home face.
    QTest::keyClick(browser->webView()->focusProxy(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return !browser->isShowingWebView(); }));
}

TEST_F(BrowserPageTest, WheelPastTheTopHidesTheBarOnce) {
    open(QStringLiteral("/long"));
    // A scripted wheel event scrolls nothing, so the position of 400 is set by hand before the two
    // events report a downward turn.
    js("window.scrollTo(0, 400);"
       "window.dispatchEvent(new WheelEvent('wheel', {deltaY: 120}));"
       "window.dispatchEvent(new WheelEvent('wheel', {deltaY: 120}));");
    ASSERT_TRUE(waitUntil([&] { return !browser->isAppBarVisible(); }));
    // Made only after the bar has gone, so the hide that took it away is not counted.
    QSignalSpy direction(browser->webView(), &BrowserWebView::scrollDirection);
    js("window.dispatchEvent(new WheelEvent('wheel', {deltaY: 120}));"
       "window.__wheelSeen = false; setTimeout(function() { window.__wheelSeen = true; }, 100);");
    // The page answers a wheel a moment after it (later wheels would restart that pause): a timer
    // of the same length set after it has gone off once it has. Then a message the bridge carries
    // after anything the wheel sent arrives: before it, nothing.
    ASSERT_TRUE(waitUntil([&] { return js("window.__wheelSeen").toBool(); }));
    js("window.__vorelHost.post('scrollEvent', 'show'); 1");
    ASSERT_TRUE(direction.count() > 0 || direction.wait(kEventWaitMs));
    // The one signal is the "show" the test itself posted. A hide sent for the third wheel event
    // would have come before it and made the count two.
    EXPECT_EQ(direction.count(), 1);
    EXPECT_EQ(direction.first().first().toString(), QStringLiteral("show")) << "no second hide";
}

TEST_F(BrowserPageTest, DesktopModeReachesTheServerAndTheViewport) {
    open(QStringLiteral("/"));
    EXPECT_TRUE(server.lastRequest().header("user-agent").contains("iPhone"));
    // Switching loads the page anew with the other user agent, so the spy has to exist before the
    // switch.
    QSignalSpy applied(browser, &BrowserPage::pageScriptsApplied);
    browser->toggleDesktopMode();
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Switched to desktop mode"));
    ASSERT_TRUE(waitUntil([&] { return applied.count() > 0; }));
    EXPECT_TRUE(server.lastRequest().header("user-agent").contains("Windows NT 10.0"));
    // The served page has no viewport tag, so the one found here was put in by the app.
    EXPECT_EQ(js("document.querySelector('meta[name=viewport]').content").toString(), QStringLiteral("width=1024"));
    browser->toggleDesktopMode();
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("Switched to mobile mode"));
}

// The ⋮ menu opens under its button and stays inside the window, though the button sits at the
// window's right edge; its entries act on the page.
TEST_F(BrowserPageTest, TheMoreMenuOpensInsideTheWindowUnderItsButton) {
    open(QStringLiteral("/"));
    auto* more = browser->findChild<QToolButton*>(QStringLiteral("browserMenu"));
    ASSERT_TRUE(more && more->isVisible());
    QTest::mouseClick(more, Qt::LeftButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up anew on each try, as the popup may not exist until the click has been handled.
        menu = browser->findChild<QMenu*>(QStringLiteral("browserMenuPopup"));
        return menu && menu->isVisible();
    }));
    // A popup's geometry is in screen coordinates, so the window's rectangle is moved into them
    // before the two are compared.
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    EXPECT_TRUE(inside.contains(menu->geometry())) << "the whole menu lies in the window";
    // One pixel of overlap with the button's lower edge is allowed.
    EXPECT_GE(menu->geometry().top(), more->mapToGlobal(QPoint(0, more->height())).y() - 1) << "under its button";
    QAction* copy = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Copy link")) copy = a;
    ASSERT_TRUE(copy);
    copy->trigger();
    // Triggering an action from code does not close the menu, so it is hidden by hand.
    menu->hide();
    // The copy may still be under way when trigger() returns, and the clipboard is read only after
    // it has finished.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(QApplication::clipboard()->text(), server.url(QStringLiteral("/")));
}

TEST_F(BrowserPageTest, DownloadsCarryOnlyEachHostsCookiesAndStopAtTheCap) {
    QWebEngineCookieStore* cookies = BrowserWebView::browserProfile()->cookieStore();
    QNetworkCookie cookie("session", "secret");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookies->setCookie(cookie, QUrl(server.url()));
    BrowserDownloader downloader(cookies, env->temporaryPath());
    // Cookies pass from the engine's store into the downloader's own jar with a delay. A fetch
    // begun before that would go out without the session cookie.
    ASSERT_TRUE(waitUntil([&] {
        return !downloader.network().cookieJar()->cookiesForUrl(QUrl(server.url(QStringLiteral("/")))).isEmpty();
    }));
    // Replaces the fixture's routes for the rest of this test.
    server.setHandler([this](const Server::Request& r) {
        if (r.path() == QLatin1String("/hop"))
            return Server::Response{
                302, {{"Location", QStringLiteral("http://localhost:%1/end").arg(server.port()).toUtf8()}}, {}};
        // One byte over the cap, the smallest body that must be refused.
        if (r.path() == QLatin1String("/huge"))
            return Server::Response{
                200, {{"Content-Type", "application/octet-stream"}}, QByteArray(BrowserDownloader::kMaxBytes + 1, 'x')};
        return Server::Response::text("ok");
    });
    QCoro::waitFor(downloader.fetch(QUrl(server.url(QStringLiteral("/hop"))), QStringLiteral("https://page/"),
                                    QStringLiteral("UA")));
    // Exactly two, the redirect and its target: no page was opened in this test, so the browser
    // itself has asked the server for nothing.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("cookie"), QByteArray("session=secret"));
    EXPECT_EQ(server.requests()[0].header("referer"), QByteArray("https://page/"));
    EXPECT_EQ(server.requests()[1].header("cookie"), QByteArray());

    const QString failure = failureOf(downloader.fetch(QUrl(server.url(QStringLiteral("/huge"))), {}, {}));
    EXPECT_TRUE(failure.contains(QStringLiteral("100 MiB"))) << failure.toStdString();
    // A download stopped at the cap must not leave its partly written file behind.
    EXPECT_TRUE(QDir(env->temporaryPath()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace vorel::test
