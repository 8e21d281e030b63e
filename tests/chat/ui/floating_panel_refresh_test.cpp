/*
 * Checks that minimizing the floating panel asks about refreshing the chat only while a chat page
 * has a request running. A loopback server keeps one reply open for as long as the test wants, so
 * "running" is a steady state and not a matter of timing. The test minimizes the panel twice,
 * first idle and then during the held reply, and looks for the question among the application's
 * widgets. The floating ball controller is reached through a shared instance, so the test closes
 * the panel and disables it there at the end.
 */
#include "chat/ui/views/chat_input_box.h"
#include "chat_detail_fixture.h"
#include "core/floating_ball_controller.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/floating_ball_widget.h"
#include "core/ui/floating_panel_dialog.h"
#include "shell/area_wiring.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/loopback_http_server.h"

#include <QApplication>
#include <QTest>

using namespace vorel;
using namespace vorel::test;

namespace {

// A model server streaming a reply, as an OpenAI-compatible service, that holds it after its first
// piece until the test releases the server: the request runs as long as the test needs it to.
void heldReplyFrom(LoopbackHttpServer& server) {
    server.setHandler([](const LoopbackHttpServer::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return LoopbackHttpServer::Response::text("", 404);
        QList<QByteArray> wire;
        for (const char* piece : {"slow ", "and ", "steady"}) {
            const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", piece}}}}})}};
            wire << "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
        }
        wire << "data: [DONE]\n\n";
        auto response = LoopbackHttpServer::Response::sse(wire);
        // Only "slow " goes out at first; "and ", "steady" and the closing [DONE] wait for
        // release(), so the page cannot finish its request early.
        response.holdAfter = 1;
        return response;
    });
}

// The dialog is created inside minimize(), which hands out no pointer to it, so it is searched for
// among all widgets. Null means no visible question, which lets the same call prove absence and
// serve as a polling condition.
ChoiceDialog* shownQuestion() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<ChoiceDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

// The panel's minimize button asks whether to refresh the chat pages only while one of them runs a
// request: here a real stream from a loopback model server.
TEST_F(ChatPageTest, MinimizingThePanelAsksToRefreshOnlyWhileAReplyStreams) {
    LoopbackHttpServer server;
    heldReplyFrom(server);
    Json r = record("busy");
    r["api"] = {{"id", "api1"},     {"name", "Loop"},   {"apiSpec", "openai"}, {"apiBaseUrl", toStd(server.url("/v1"))},
                {"apiKey", "sk-x"}, {"chatModel", "m1"}};
    store(r);
    ChatDetailPage* page = openSettled(r);

    auto window = std::make_unique<QWidget>();
    window->resize(800, 700);
    auto* root = new AppNavigator(window.get());
    root->resize(800, 700);
    root->registerRoute("/", [](const QVariant&) { return new QLabel("home"); });
    root->pushNamed("/");
    env->stores().preferences().setFloatingBallEnabled(true);
    const MyApp::FloatingLayer layer = floatingLayer(env->context());
    auto* ball = qobject_cast<FloatingBallWidget*>(layer.build(window.get()));
    ASSERT_NE(ball, nullptr);
    window->show();

    ball->openPanel();
    QCoro::waitFor(ball->panel()->minimize());
    // Work started on the side is finished before looking, so a question that came up late would
    // still be found.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(shownQuestion(), nullptr) << "no request runs: nothing is asked";
    EXPECT_FALSE(FloatingBallController::instance().panelOpen());

    QTest::keyClicks(page->inputBox()->field(), "go");
    QTest::keyClick(page->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return server.heldStreams() == 1; }));
    ASSERT_TRUE(page->state().isRequesting);
    ball->openPanel();
    // The task is kept, not awaited here: this same thread must first find the question and click
    // its answer.
    auto minimizing = ball->panel()->minimize();
    ChoiceDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = shownQuestion()) != nullptr; }));
    EXPECT_EQ(question->windowTitle(), "Refresh Chat?");
    EXPECT_FALSE(ball->panel()->isVisible()) << "minimized before the question";
    // choice0 is the answer that cancels the refresh, so the running request has to survive the
    // click.
    QTest::mouseClick(question->findChild<QPushButton*>("choice0"), Qt::LeftButton);
    QCoro::waitFor(std::move(minimizing));
    EXPECT_FALSE(FloatingBallController::instance().panelOpen()) << "the question does not bring the panel back";
    EXPECT_TRUE(page->state().isRequesting) << "cancelled: the reply goes on";
    server.release();
    ASSERT_TRUE(waitUntil([page] { return !page->state().isRequesting; }));

    window.reset();
    FloatingBallController::instance().setPanelOpen(false);
    FloatingBallController::instance().setEnabled(false);
}
