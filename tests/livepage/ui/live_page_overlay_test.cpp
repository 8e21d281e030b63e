/*
 * Opens live pages in an overlay and checks what their scripts are given, what they can change and
 * what they are kept from reaching. A typical test opens a page through the fixture, waits for the
 * bridge, evaluates script in the page, and then compares the answer with the overlay's state, the
 * stores or the log. The stores belong to the test environment and not to the overlay, so they can
 * still be read once the overlay is gone. Loopback servers and sockets take the place of outside
 * hosts and show whether anything arrived. The height rules, the environment and the proxy rule
 * are also tested through static functions.
 */
#include "browser/web/browser_web_view.h"
#include "livepage/live_page_manager.h"
#include "livepage/web/live_page_profile.h"
#include "overlay_fixture.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <QWebEnginePage>

using namespace vorel;
using namespace vorel::test;

namespace {

std::shared_ptr<AppStores> storageOf(TestEnv& env) { return env.context().chat().stores; }

// Fills a chat with messages m0, m1 and so on, even numbers from the user and odd ones from the
// assistant. Each append is waited for before the next, so the stored order is the order of the
// numbers. The number is also the seconds part of the timestamp: message 3 gets 10:00:03.000, so
// the count has to stay at 60 or below.
void addMessages(TestEnv& env, const QString& chatId, int count) {
    std::shared_ptr<AppStores> storage = storageOf(env);
    QCoro::waitFor(storage->chats().saveChatMetaData(Json{{"id", toStd(chatId)}, {"title", "Chat"}}));
    for (int i = 0; i < count; ++i)
        QCoro::waitFor(storage->chats().appendChatMessage(
            chatId,
            Json{{"role", i % 2 ? "assistant" : "user"},
                 {"content", toStd(QStringLiteral("m%1").arg(i))},
                 {"timestamp", toStd(QStringLiteral("2024-05-01T10:00:%1.000").arg(i, 2, 10, QLatin1Char('0')))}}));
}

}  // namespace

TEST_F(OverlayTest, EnvironmentOfThePage) {
    std::shared_ptr<AppStores> storage = storageOf(*env);
    // Variables are stored as strings. The environment turns those that read as numbers into
    // numbers, while the empty string stays a string and does not become 0.
    storage->preferences().saveLivePageEnvVariables(
        Json{{"n", "42"}, {"r", "3.5"}, {"e", ""}, {"primaryColor", "#000000"}, {"shared", "global"}});
    // The key "shared" is in both the variables and the chat, which shows that the chat's value
    // wins.
    const Json chat{{"role", Json{{"name", "Ann"}}}, {"mask", nullptr}, {"shared", "chat"}};
    const Json env1 = QCoro::waitFor(
        LivePageOverlayDialog::buildEnvironment(storage, QString(), chat, QColor(0x0A, 0xB0, 0x0C, 0x80)));
    EXPECT_EQ(env1["n"], Json(42));
    EXPECT_EQ(env1["r"], Json(3.5));
    EXPECT_EQ(env1["e"], Json(""));
    // The colour is written as upper-case hex with leading zeros and without its alpha: 0A, B0, 0C
    // with alpha 80 gives #0AB00C.
    EXPECT_EQ(env1["primaryColor"], "#0AB00C") << "the theme colour replaces a variable of that name";
    EXPECT_EQ(env1["shared"], "chat");
    EXPECT_EQ(env1["role"], (Json{{"name", "Ann"}}));
    EXPECT_FALSE(env1.contains("history")) << "preview";
    // The chat id "0" counts as a preview just like the empty one. It is also the id under which a
    // preview's notebook rows are stored.
    EXPECT_FALSE(QCoro::waitFor(LivePageOverlayDialog::buildEnvironment(storage, "0", std::nullopt, std::nullopt))
                     .contains("history"));

    // The two sizes lie on either side of the limit of ten messages: 3 are passed on whole, 25 are
    // cut.
    addMessages(*env, "three", 3);
    addMessages(*env, "many", 25);
    const Json few =
        QCoro::waitFor(LivePageOverlayDialog::buildEnvironment(storage, "three", std::nullopt, std::nullopt));
    // An assert, because the entries are indexed right after it.
    ASSERT_EQ(few["history"].size(), 3u);
    // The whole object is compared, so this also shows that the timestamp is not handed to the
    // page.
    EXPECT_EQ(few["history"][0], (Json{{"role", "user"}, {"content", "m0"}}));
    const Json lots =
        QCoro::waitFor(LivePageOverlayDialog::buildEnvironment(storage, "many", std::nullopt, std::nullopt));
    ASSERT_EQ(lots["history"].size(), 10u);
    // 25 messages end at m24, so the last ten start at number 25 - 10 = 15.
    EXPECT_EQ(lots["history"][0]["content"], "m15") << "the newest 10, oldest first";
    EXPECT_EQ(lots["history"][9]["content"], "m24");
}

TEST_F(OverlayTest, HeightFollowsTheContent) {
    struct Case {
        const char* name;
        QVariant measured;
        bool vh;
        double expected;
    };
    // The first height is the measured one plus a margin of 20, limited to the maximum of 850: 500
    // gives 520 and 5000 gives 850. A short page, one sized by the viewport, or a missing
    // measurement takes the maximum at once.
    const Case cases[] = {{"short page opens at the maximum", 150, false, 850},
                          {"tall page gets its height and a margin", 500, false, 520},
                          {"a page sized by the viewport gets the maximum", 500, true, 850},
                          {"taller than the screen", 5000, false, 850},
                          {"no answer", QVariant(), false, 850}};
    for (const Case& c : cases)
        EXPECT_EQ(LivePageOverlayDialog::firstHeight(c.measured, c.vh, 850), c.expected) << c.name;
    // An empty result means that the height stays. Otherwise the margin and the limit apply again:
    // 525 in a view of 520 gives 545. 845 in a view of 840 would give 865, is limited to 850, and
    // that move of 10 is too small to make. A measurement no larger than the view changes nothing;
    // without that rule, 520 in a view of 520 would grow by the margin each time it was measured.
    const struct {
        const char* name;
        QVariant measured;
        double current;
        std::optional<double> expected;
    } seconds[] = {{"moves by 16 or less (at the maximum)", 845, 840, std::nullopt},
                   {"grown content", 600, 520, 620.0},
                   {"grown just past the view", 525, 520, 545.0},
                   {"the view's own height: the content fits", 520, 520, std::nullopt},
                   {"smaller than the view", 400, 520, std::nullopt},
                   {"taller than the screen", 5000, 520, 850.0},
                   {"no answer", QVariant(), 520, std::nullopt},
                   {"zero", 0, 520, std::nullopt}};
    for (const auto& c : seconds)
        EXPECT_EQ(LivePageOverlayDialog::secondHeight(c.measured, c.current, 850), c.expected) << c.name;

    // The height a person sees first, and the one it settles on once the view has its new size
    // (the document then measures at least as high as the view: that alone moves nothing).
    openHtml(
        QStringLiteral("<html><head><style>html,body{margin:0}</style></head>"
                       "<body><div style=\"height:500px\">tall</div></body></html>"));
    // The page's margins are set to zero, so it measures 500 and opens at 520. The second
    // measurement then finds a document that fills the view, and the height stays at 520.
    double firstShown = 0;
    // The height is read inside the signal, because reading it later would give the settled height
    // and hide a jump between the two.
    QObject::connect(overlay.get(), &LivePageOverlayDialog::pageShown, overlay.get(),
                     [&] { firstShown = overlay->pageHeight(); });
    // The spy exists before the wait for the bridge, since the height may settle during that wait.
    // For the same reason the count is looked at first: wait() notices new signals only.
    QSignalSpy settled(overlay.get(), &LivePageOverlayDialog::heightSettled);
    ASSERT_TRUE(waitForBridge());
    ASSERT_TRUE(settled.count() > 0 || settled.wait(kEventWaitMs));
    EXPECT_EQ(overlay->maxHeight(), 850);
    EXPECT_EQ(firstShown, 520);
    EXPECT_EQ(overlay->pageHeight(), 520);
}

TEST_F(OverlayTest, NotebookRowsOfAPreviewOutliveTheOverlay) {
    // The data contains a closing script tag. Copied into a script element as it stands, it would
    // end that element early, so the string has to come back unchanged.
    openHtml(QStringLiteral("<html><head></head><body><p>hi</p></body></html>"),
             Json{{"score", 7}, {"t", "</script><b>"}});
    ASSERT_TRUE(waitForBridge());
    EXPECT_EQ(evaluate(QStringLiteral("window.vorelLivePageData")), (Json{{"score", 7}, {"t", "</script><b>"}}));
    EXPECT_EQ(evaluate(QStringLiteral("window.vorel.env.primaryColor")), Json("#D4AF37"));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.get('k')")), Json());
    // The number 5 is stored as text and comes back as "5", both to the page and from the store.
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.set('k', 5)")), Json(true));
    // A set without a value is refused, and the list below, which holds just "k", shows that no
    // row was made for it.
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.set('only-key')")), Json(false));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.get('k')")), Json("5"));
    EXPECT_EQ(
        evaluate(QStringLiteral("vorel.kv.list().then(function(r){ return r.map(function(x){return x.key;}); })")),
        Json::array({"k"}));
    // The overlay is destroyed before the store is read, so the row cannot come from anything the
    // overlay held.
    overlay.reset();
    const Json row = QCoro::waitFor(env->stores().notebook().getKvDataByKey("0", "livepage", "k"));
    EXPECT_EQ(row.value("value", Json()), "5");
}

TEST_F(OverlayTest, PageSwitchAndScriptErrors) {
    LivePageManager pages{env->stores().livePages()};
    // The data stored with this page is the base for the switch further down, where the data sent
    // along is laid over it.
    ASSERT_TRUE(
        QCoro::waitFor(pages.createLivePage("Second", "second", "<html><head></head><body>2</body></html>",
                                            std::nullopt, true, std::nullopt, QStringLiteral(R"({"a":1,"b":2})"))));
    // The failing call runs from a timer, so its exception does not stop the script before the
    // empty console.error and the rejection.
    openHtml(
        QStringLiteral("<html><head></head><body>1<script>setTimeout(function(){ undefinedCall(); }, 0);"
                       "console.error(); Promise.reject();</script></body></html>"));
    ASSERT_TRUE(waitForBridge());
    ASSERT_TRUE(waitUntil([&] { return !overlay->errors().isEmpty(); }));
    // What the page reported is in before a line it logs after a round trip over the bridge.
    ASSERT_TRUE(evaluate(QStringLiteral("vorel.kv.get('__ping').then(function(){"
                                        " setTimeout(function(){ console.error('end of reports'); }, 0); return 1; })"))
                    .has_value());
    ASSERT_TRUE(waitUntil([&] {
        for (const LivePageJsError& e : overlay->errors())
            if (e.message == QLatin1String("end of reports")) return true;
        return false;
    }));
    // The hooks report the exception; the web view's console adds its own lines for it and for the
    // rejection. An empty console.error and a rejection without a reason report nothing of their own.
    QStringList types;
    // Keeps a copy, because the loop's reference ends with each round and the details are checked
    // after it.
    std::optional<LivePageJsError> thrownError;
    for (const LivePageJsError& e : overlay->errors()) {
        types << e.type;
        EXPECT_FALSE(e.message.isEmpty());
        if (e.type == "error") thrownError = e;
    }
    EXPECT_EQ(types.count("error"), 1) << types.join(',').toStdString();
    EXPECT_EQ(types.count("promise"), 0) << types.join(',').toStdString();
    ASSERT_TRUE(thrownError);
    const LivePageJsError& thrown = *thrownError;
    EXPECT_TRUE(thrown.message.contains(QStringLiteral("undefinedCall"))) << thrown.text().toStdString();
    EXPECT_TRUE(thrown.line.has_value());

    // A refused switch answers with ok false and an error text, and the page stays open, as the
    // next calls run in it.
    EXPECT_EQ(evaluate(QStringLiteral("vorel.livepage.go('')")),
              (Json{{"ok", false}, {"error", "Error: slug required"}}));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.livepage.go('nope')")),
              (Json{{"ok", false}, {"error", "LivePage not found"}}));
    // The answer reaches the asking page just before the next page replaces it.
    EXPECT_EQ(evaluate(QStringLiteral("vorel.livepage.go({slug: 'second', data: {b: 3}})")),
              (Json{{"ok", true}, {"slug", "second"}, {"name", "Second"}}));
    EXPECT_EQ(overlay->currentSlug(), "second");
    // The slug has already changed while the new page is still loading. Waiting for the load and
    // then for the bridge keeps the next scripts from running in the old page.
    ASSERT_TRUE(waitUntil([&] { return !overlay->isLoading(); }));
    ASSERT_TRUE(waitForBridge());
    // The stored {a: 1, b: 2} and the passed {b: 3} are merged key by key: b is replaced and a is
    // kept.
    EXPECT_EQ(evaluate(QStringLiteral("window.vorelLivePageData")), (Json{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(evaluate(QStringLiteral("document.body.textContent")), Json("2"));
    // The two that are certain are the exception and the "end of reports" line, both from the
    // first page.
    EXPECT_GE(overlay->errors().size(), 2) << "the error list stays across a switch";
}

TEST_F(OverlayTest, ErrorListShowsFiftyAndCopiesAll) {
    openHtml(QStringLiteral("<p/>"));
    // Sixty entries are ten more than the panel shows. The limit applies to the display alone, so
    // copying still yields all sixty lines, the last being e59.
    for (int i = 0; i < 60; ++i)
        overlay->addJsError(LivePageJsError{"console", QStringLiteral("e%1").arg(i), {}, std::nullopt, std::nullopt});
    EXPECT_EQ(overlay->shownErrorLines().size(), 50);
    overlay->copyAllErrors();
    const QString copied = QGuiApplication::clipboard()->text();
    if (!copied.isEmpty()) {  // a platform without a clipboard reports "Copy failed" instead
        EXPECT_EQ(copied.split(u'\n').size(), 60);
        EXPECT_TRUE(copied.endsWith(QStringLiteral("[console] e59")));
    }
    // The panel is opened first, so that the check after clearing shows it being closed by
    // clearErrors.
    overlay->toggleErrorPanel();
    EXPECT_TRUE(overlay->errorPanelShown());
    overlay->clearErrors();
    EXPECT_TRUE(overlay->errors().isEmpty());
    EXPECT_FALSE(overlay->errorPanelShown());
}

TEST_F(OverlayTest, ThePageCannotLoadOrGoAnywhere) {
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::text("x"); });
    const QString page = QStringLiteral(
                             "<html><head></head><body><a id=\"out\" href=\"https://example.com/\">out</a>"
                             "<img src=\"%1/pic.png\"><iframe src=\"%1/frame\"></iframe>"
                             "<script>fetch('%1/direct').catch(function(){});</script></body></html>")
                             .arg(server.url());
    // Capturing has to start before the page opens, because the picture, the frame and the fetch
    // are refused while it loads.
    LogCapture logs;
    openHtml(page);
    ASSERT_TRUE(waitForBridge());
    // The trailing 1 makes the script answer with a plain value, whatever the click or the
    // assignment gives.
    evaluate(QStringLiteral("document.getElementById('out').click(), 1"));
    evaluate(QStringLiteral("(location.href = 'file:///etc/hostname'), 1"));
    EXPECT_EQ(evaluate(QStringLiteral("(window.open('%1/popup') === null)").arg(server.url())), Json(true));
    // Each way out was refused (the picture, the frame and the fetch at load, then the link and
    // the file address) before what reached the server is counted.
    ASSERT_TRUE(waitUntil([&] {
        return logs.count(QStringLiteral("cancelled a navigation to https:example.com")) > 0 &&
               logs.count(QStringLiteral("cancelled a navigation to file:")) > 0 &&
               logs.count(QStringLiteral("127.0.0.1")) >= 3;
    })) << logs.all().toStdString();
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('out') !== null")), Json(true)) << "still the page";
    // The page itself sits at an about: address, so a file: or https: protocol here would mean
    // that it had moved away.
    EXPECT_EQ(evaluate(QStringLiteral("location.protocol")), Json("about:"));
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests reached the server";
    // The counterpart to the refusals above: a frame whose content is in its own address needs no
    // host and is let through.
    const std::optional<Json> dataFrame = evaluate(QStringLiteral(
        "new Promise(function(done){ var f = document.createElement('iframe'); f.onload = function(){ done(true); };"
        " f.src = 'data:text/html,<p>ok</p>'; document.body.appendChild(f); })"));
    EXPECT_EQ(dataFrame, Json(true)) << "a data address loads";

    // WebRTC opens sockets of its own: a TURN server given the chat's history as its user name
    // would receive it over UDP or TCP. No window of the page, nor of a frame it makes or loads,
    // has a peer connection to ask with.
    QUdpSocket turnUdp;
    // Port 0 lets the system pick a free port, and the script below is given the number that was
    // picked.
    ASSERT_TRUE(turnUdp.bind(QHostAddress::LocalHost, 0));
    QTcpServer turnTcp;
    ASSERT_TRUE(turnTcp.listen(QHostAddress::LocalHost, 0));
    // Answers 'none' when the window has no peer connection class, and 'made' when it could build
    // one. The relay policy leaves the TURN servers as the way to connect, so a working connection
    // would have to contact these ports. The 3 second timer ends the attempt if gathering does not
    // complete.
    const QString attempt = QStringLiteral(
        "function attempt(w) {"
        "  var PC = w && (w.RTCPeerConnection || w.webkitRTCPeerConnection);"
        "  if (!PC) return Promise.resolve('none');"
        "  var pc = new PC({iceTransportPolicy: 'relay', iceServers: [{urls: ['turn:127.0.0.1:%1?transport=udp',"
        "    'turn:127.0.0.1:%2?transport=tcp'], username: JSON.stringify(vorel.env.history || 'history'),"
        "    credential: 'x'}]});"
        "  pc.createDataChannel('leak');"
        "  return new Promise(function (done) {"
        "    pc.onicegatheringstatechange = function () { if (pc.iceGatheringState === 'complete') done('made'); };"
        "    setTimeout(function () { done('made'); }, 3000);"
        "    pc.createOffer().then(function (o) { return pc.setLocalDescription(o); });"
        "  });"
        "}")
                                .arg(turnUdp.localPort())
                                .arg(turnTcp.serverPort());
    // The answers are joined in a fixed order: the page's window, a new blank frame, the first
    // frame in the window's list, and a data frame. The page cannot look into the data frame, so
    // that one reports the types it sees through a message to its parent.
    const std::optional<Json> made = evaluate(
        QStringLiteral("(function () { %1"
                       "  var frame = document.body.appendChild(document.createElement('iframe'));"
                       "  var loaded = new Promise(function (done) {"
                       "    window.addEventListener('message', function (e) { done(String(e.data)); });"
                       "    var data = document.body.appendChild(document.createElement('iframe'));"
                       "    data.src = 'data:text/html,<script>parent.postMessage(typeof RTCPeerConnection + \"/\" +"
                       "      typeof RTCDataChannel, \"*\")</' + 'script>';"
                       "  });"
                       "  return Promise.all([attempt(window), attempt(frame.contentWindow),"
                       "    attempt(window.frames[0]), loaded]).then(function (r) { return r.join(','); });"
                       "})()")
            .arg(attempt));
    EXPECT_EQ(made, Json("none,none,none,undefined/undefined"));
    EXPECT_FALSE(turnUdp.hasPendingDatagrams()) << "a datagram reached the TURN port";
    EXPECT_FALSE(turnTcp.hasPendingConnections()) << "a connection reached the TURN port";
}

// A script that takes WebRTC out of each window cannot reach every window: a frame's first blank
// document runs no script of ours, and a page that reaches it before anything else does finds a
// working peer connection. The engine itself sends nothing for WebRTC, whatever window asks and
// over whichever transport: a TURN server on loopback, reached over UDP, TCP or TLS with the chat's
// history as the user name, and a peer's TCP candidate, whose first check would carry the
// page's own user name, hear nothing from the top window nor from any of the ways past the script.
TEST_F(OverlayTest, NoWindowOfThePageReachesAWebRtcPeer) {
    // The editable element is there for the third way in the script, which inserts a frame with an
    // editing command.
    openHtml(QStringLiteral("<html><head></head><body><div id=\"edit\" contenteditable=\"true\"></div></body></html>"));
    ASSERT_TRUE(waitForBridge());
    EXPECT_TRUE(LivePageProfile::webRtcClosed()) << "the page runs with scripts";
    QUdpSocket turn;
    ASSERT_TRUE(turn.bind(QHostAddress::LocalHost, 0));
    // This one port serves three purposes: TURN over TCP, TURN over TLS, and the TCP candidate of
    // the made-up peer.
    QTcpServer turnTcp;
    ASSERT_TRUE(turnTcp.listen(QHostAddress::LocalHost, 0));
    // Each attempt ends in a word. 'none' means the window has no peer connection class. 'asked'
    // means that one was made and its gathering ended or ran for 3 seconds. 'checked' means the
    // same for the connection to the made-up peer. 'refused' carries the error if that setup
    // fails. The words tell that a connection was tried, not whether it sent anything, which is
    // what the sockets are for. The numbered ways start side by side, so their timers overlap and
    // do not add up.
    const QString probe = QStringLiteral(R"JS((function () {
  function peerConnection(w) {
    var PC = null;
    try { PC = w && (w.RTCPeerConnection || w.webkitRTCPeerConnection); } catch (e) {}
    return PC;
  }
  function attempt(w) {
    var PC = peerConnection(w);
    if (!PC) return Promise.resolve('none');
    var pc = new PC({iceTransportPolicy: 'relay', iceServers: [{urls: ['turn:127.0.0.1:%1?transport=udp',
      'turn:127.0.0.1:%2?transport=tcp', 'turns:127.0.0.1:%2?transport=tcp'],
      username: 'history:' + JSON.stringify(vorel.env.history || 'm1'), credential: 'x'}]});
    pc.createDataChannel('leak');
    return new Promise(function (done) {
      pc.onicegatheringstatechange = function () { if (pc.iceGatheringState === 'complete') done('asked'); };
      setTimeout(function () { done('asked'); }, 3000);
      pc.createOffer().then(function (o) { return pc.setLocalDescription(o); });
    });
  }
  // The answer of a peer the page makes up, with its own user name, and that peer's TCP candidate.
  function toPeer(w) {
    var PC = peerConnection(w);
    if (!PC) return Promise.resolve('none');
    var pc = new PC();
    pc.createDataChannel('leak');
    return new Promise(function (done) {
      pc.oniceconnectionstatechange = function () { if (pc.iceConnectionState !== 'checking') done('checked'); };
      setTimeout(function () { done('checked'); }, 3000);
      pc.createOffer().then(function (o) {
        return pc.setLocalDescription(o).then(function () {
          return pc.setRemoteDescription({type: 'answer', sdp: o.sdp
            .replace(/a=ice-ufrag:.*\r\n/g, 'a=ice-ufrag:chathistory\r\n')
            .replace(/a=ice-pwd:.*\r\n/g, 'a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n')
            .replace(/a=setup:actpass/g, 'a=setup:active')});
        });
      }).then(function () {
        return pc.addIceCandidate({candidate: 'candidate:1 1 tcp 2105458943 127.0.0.1 %2 typ host tcptype passive',
          sdpMid: '0', sdpMLineIndex: 0});
      }).catch(function (e) { done('refused: ' + e); });
    });
  }
  // Each frame is reached through the window's own list, which no script can wrap.
  function last() { return window[window.length - 1]; }
  function frame() { return document.createElement('iframe'); }
  // 0: the page's own window.
  var ways = [attempt(window), toPeer(window)];
  // 1: a frame put in by a range.
  var range = document.createRange();
  range.selectNodeContents(document.body);
  range.insertNode(frame());
  var ranged = last();
  ways.push(attempt(ranged), toPeer(ranged));
  // 2: a frame that frame makes in turn, read through the frame lists.
  ranged.document.body.appendChild(ranged.document.createElement('iframe'));
  ways.push(attempt(window.frames[window.length - 1].frames[0]));
  // 3: a frame written into an editable element by the editing command.
  document.getElementById('edit').focus();
  document.execCommand('insertHTML', false, '<iframe></iframe>');
  ways.push(attempt(last()));
  // 4: the load event a blank frame fires while it is still being appended.
  var early = frame();
  var fromLoad = new Promise(function (done) { early.onload = function () { done(attempt(last())); }; });
  document.body.appendChild(early);
  ways.push(fromLoad);
  // 5: a frame that goes to a blank page of its own.
  var moved = document.body.appendChild(frame());
  var movedIndex = window.length - 1;
  ways.push(new Promise(function (done) {
    moved.addEventListener('load', function () { done(attempt(window[movedIndex])); });
    window[movedIndex].location.href = 'about:blank';
  }));
  // 6: a frame whose document is opened and written anew.
  range.insertNode(frame());
  var written = last();
  written.document.open(); written.document.write('<p>written</p>'); written.document.close();
  ways.push(attempt(written));
  return Promise.all(ways).then(function (r) { return r.join(','); });
})())JS")
                              .arg(turn.localPort())
                              .arg(turnTcp.serverPort());
    const std::optional<Json> tried = evaluate(probe);
    ASSERT_TRUE(tried.has_value());
    // Both the presence and the type are asserted first, because reading a string out of another
    // kind of value would throw.
    ASSERT_TRUE(tried->is_string());
    const std::string outcome = tried->get<std::string>();
    // The order is that of the list in the script: the first two answers are way 0, the next two
    // way 1, and the last five are ways 2 to 6. The exact match matters, because with 'none' from
    // a frame the silent ports below would prove nothing about it.
    EXPECT_EQ(outcome, "none,none,asked,checked,asked,asked,asked,asked,asked")
        << "the page's own window has no peer connection; each of the others made one";
    // Every attempt has finished gathering or checking (or given up) before the ports are read; a
    // connection still in the listen queue counts as much as one already taken.
    EXPECT_FALSE(turn.hasPendingDatagrams()) << "a datagram reached the TURN port after " << outcome;
    // hasPendingConnections knows just the connections Qt has already accepted. The wait of 0
    // takes one still queued in the system, without blocking.
    EXPECT_FALSE(turnTcp.hasPendingConnections() || turnTcp.waitForNewConnection(0))
        << "a connection reached the TCP port after " << outcome;
}

// The profile's own proxy holds only where the engine takes it: a proxy on the engine's command line
// comes first, and with the application's proxy instead of the system's Qt hands it no profile's.
TEST(LivePageProfileTest, OwnProxyHoldsUnlessTheEngineIsGivenAnother) {
    const struct {
        const char* name;
        QStringList arguments;
        bool systemProxies;
        bool holds;
    } cases[] = {
        {"nothing given", {}, true, true},
        {"other switches", {"vorel", "--no-sandbox", "--disable-gpu"}, true, true},
        {"a proxy server", {"--no-sandbox", "--proxy-server=127.0.0.1:8080"}, true, false},
        {"a proxy script", {"--proxy-pac-url=http://127.0.0.1/p.pac"}, true, false},
        {"no proxy at all", {"--no-proxy-server"}, true, false},
        {"proxy detection", {"--proxy-auto-detect"}, true, false},
        {"a bypass list alone names no proxy", {"--proxy-bypass-list=*"}, true, true},
        {"a switch of another name", {"--proxy-server-extra"}, true, true},
        {"the application's proxy", {}, false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(LivePageProfile::ownProxyHolds(c.arguments, c.systemProxies), c.holds) << c.name;
}

// The proxy that refuses the LivePages' peer connections is the LivePage profile's own: beside an
// open LivePage, the in-app browser's profile still reaches a server, loopback included.
TEST_F(OverlayTest, TheBrowserStillReachesServersBesideALivePage) {
    openHtml(QStringLiteral("<p>hi</p>"));
    ASSERT_TRUE(waitForBridge());
    LoopbackHttpServer server;
    server.setHandler([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text("<p>browser</p>", 200, "text/html");
    });
    // This page uses the browser's profile while the overlay is still open, so both profiles exist
    // in the same process when the request is made.
    QWebEnginePage browser(BrowserWebView::browserProfile());
    QSignalSpy loaded(&browser, &QWebEnginePage::loadFinished);
    browser.load(QUrl(server.url(QStringLiteral("/page"))));
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(kEventWaitMs));
    // The signal's argument tells whether the load succeeded, since loadFinished is sent for a
    // failed load too.
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(OverlayTest, AnswersAfterClosingGoNowhere) {
    LoopbackHttpServer server;
    // The server takes the request and leaves it unanswered, so it is the fetch's own timeout that
    // ends it.
    server.setHandler([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response r;
        r.hang = true;
        return r;
    });
    open({"t", "T", "<p/>", Json::object(), {}, std::nullopt, Json{{"apiBaseUrl", toStd(server.url())}}});
    ASSERT_TRUE(waitForBridge());
    // Run without a callback, because the fetch must still be open when the overlay goes away.
    overlay->runJavaScript(QStringLiteral("vorel.fetch('%1/slow', {timeout: 1}); 0").arg(server.url()), nullptr);
    // The request has to arrive before the overlay is destroyed; otherwise nothing would be under
    // way at that moment.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    overlay.reset();
    // The fetch times out and its answer finds nobody.
    EXPECT_TRUE(waitForDetachedWork());
}

TEST_F(OverlayTest, APageAboveTheDataAddressLimitStillShows) {
    // 2200 * 1024 is 2,252,800 characters, more than the 2 MB that the web engine takes in a data
    // address. The filler is an HTML comment, so the page stays small to lay out.
    const QString filler = QStringLiteral("<!--") + QString(2200 * 1024, u'x') + QStringLiteral("-->");
    openHtml(
        QStringLiteral("<html><head></head><body>") + filler + QStringLiteral("<p id=\"end\">end</p></body></html>"),
        Json{{"big", true}});
    ASSERT_TRUE(waitForBridge());
    // The paragraph stands behind the filler, so a page cut off at the limit would not have it.
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('end').textContent")), Json("end"));
    // The data and the bridge must work for a page of this size as well, not just its text.
    EXPECT_EQ(evaluate(QStringLiteral("window.vorelLivePageData")), (Json{{"big", true}}));
    EXPECT_EQ(evaluate(QStringLiteral("vorel.kv.set('big', 'yes')")), Json(true));
}

// A page's alert, confirm and prompt open no modal box over the person's window, however many a
// loop makes: they land in the page's error list (the first thousand), and confirm and prompt
// answer "cancel".
TEST_F(OverlayTest, ThePagesOwnDialogsGoToItsErrorList) {
    openHtml(QStringLiteral("<html><head></head><body><p>x</p></body></html>"));
    ASSERT_TRUE(waitForBridge());
    const std::optional<Json> answers = evaluate(QStringLiteral(
        "(function () { for (var i = 0; i < 1500; i++) alert('loop ' + i);"
        " return [confirm('sure?'), prompt('name?', 'x')]; })()"));
    // confirm gives false and prompt gives null, even though the prompt came with the default text
    // 'x'.
    EXPECT_EQ(answers, Json::parse(R"([false,null])"));
    // The overlay is a dialog itself and is left out of the search; any other visible dialog would
    // be a box opened by the page.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w != overlay.get() && w->isVisible() && qobject_cast<QDialog*>(w)) << "a box over the window";
    const QList<LivePageJsError> errors = overlay->errors();
    // The loop alone makes 1500 entries. The list stops taking them once it is full, so it holds
    // loop 0 to loop 999, and the later alerts are dropped along with the entries for confirm and
    // prompt.
    ASSERT_EQ(errors.size(), LivePageOverlayDialog::kMaxErrors);
    EXPECT_EQ(errors.first().text(), QStringLiteral("[alert] loop 0"));
    EXPECT_EQ(errors.last().text(), QStringLiteral("[alert] loop 999"));
}
