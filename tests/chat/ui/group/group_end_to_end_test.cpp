/*
 * Takes a group chat through its whole life in one test: created in the dialog, opened as a page,
 * answered by two roles, adjusted in the settings and inspected in the context dialog. A loopback
 * server plays the model and picks its reply from the last message of each request, so the replies
 * show which role was asked. The steps build on each other: the mention needs Anna's bubble from
 * the reply step, and the context dialog expects Bob's request to be the latest. Screenshots are
 * taken along the way only when their directory is set in the environment.
 */
#include "chat/group/group_chat_room.h"
#include "chat/ui/chat_record_dialog.h"
#include "chat/ui/group/chat_room_page.h"
#include "chat/ui/group/group_chat_bubble.h"
#include "chat/ui/group/group_chat_input_box.h"
#include "chat/ui/group/group_chat_message_list.h"
#include "chat/ui/group/group_chat_settings_page.h"
#include "chat/ui/group/group_context_dialog.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "core/ui/toast_messenger.h"
#include "storage/chat_meta_manager.h"
#include "storage/message_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vorel;
using Server = test::LoopbackHttpServer;
using test::waitUntil;

namespace {

// A screenshot under $VOREL_E2E_SHOTS (when set), for a person to look at.
void shoot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("VOREL_E2E_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    // The grab would otherwise catch the widget before its layout has settled.
    test::waitForLaidOut(widget);
    widget->grab().save(dir + "/group-" + name + ".png");
}

// One server-sent event holding one piece of reply text; the blank line at its end is what closes
// the event.
QByteArray delta(const QString& text) {
    const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}};
    return "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
}

// A dusk-coloured picture for a role's background.
QString paintBackground(const QString& path, QColor top, QColor bottom) {
    // A new QImage has undefined pixels, so the gradient has to fill the whole rectangle before
    // anything is drawn on it.
    QImage image(480, 860, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, image.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 230, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(340, 200), 60, 60);
    // Painting must be finished before the image is saved.
    p.end();
    image.save(path);
    // Handing the path back lets the call sit directly inside the role's JSON.
    return path;
}

// A person's path through a group chat: three roles picked in the new-conversation dialog, a
// message addressed to two of them, their replies streamed in one after the other from a model
// server that answers as the role the cue names, a mention by holding an avatar, a blurred
// background saved in the settings, and the context sent last.
TEST(GroupEndToEnd, TwoAddressedRolesStreamInTurn) {
    test::TestEnv env;
    AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    QWidget toastHost;
    ToastUtils::setPresenter(new ToastMessenger(&toastHost));

    Server server;
    // The server answers as the role its request's closing cue names.
    server.setHandler([](const Server::Request& request) {
        if (!request.path().endsWith("/chat/completions")) return Server::Response::text("", 404);
        const Json body = parseJson(request.body).value_or(Json::object());
        // A body that cannot be parsed or has no messages gives an empty cue, which falls through
        // to the second reply below.
        const QString cue = body.contains("messages") ? jsonText(body["messages"].back(), "content") : QString();
        QList<QByteArray> pieces;
        // Anna's reply starts with her name tag, as a model may imitate the cue, while Bob's does
        // not. The tag must be gone from the room's messages, which the comparison of the full
        // replies checks.
        if (cue.contains(QStringLiteral("Anna")))
            pieces = {delta("【Anna】: Hello! "), delta("I was just "), delta("mixing a deep "), delta("ultramarine.")};
        else
            pieces = {delta("Evening. "), delta("Anna, your blue "), delta("would suit my "), delta("plum tart.")};
        pieces << "data: [DONE]\n\n";
        auto response = Server::Response::sse(pieces);
        // The pause between pieces leaves time for the waits below to catch each reply half
        // finished.
        response.pauseMs = 120;
        return response;
    });

    AppStores& storage = env.stores();
    const Json api = {{"id", "api1"},         {"name", "Local"},   {"apiSpec", "openai"},
                      {"apiBaseUrl", toStd(server.url("/v1"))}, {"apiKey", "sk-local"}, {"chatModel", "local-model"}};
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage.apiConfigs(), Json::array({api}))));
    const QString dir = env.documentsPath();
    test::storeRoles(
        storage.roles(),
        Json::array(
            {{{"id", "r1"},
              {"name", "Anna"},
              {"desp", "A painter"},
              {"background", toStd(paintBackground(dir + "/anna.png", QColor(40, 50, 110), QColor(200, 110, 90)))}},
             {{"id", "r2"}, {"name", "Bob"}, {"desp", "A baker"}},
             {{"id", "r3"}, {"name", "Cleo"}, {"desp", "A sailor"}}}));
    // Switched on before the dialog is built, since the test relies on the dialog's group mode.
    storage.preferences().saveGroupChatEnabled(true);

    QWidget window;
    window.resize(480, 860);
    auto* nav = new AppNavigator(&window);
    nav->resize(window.size());
    nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("home"); });
    // The home page lies under the room, so the final pop() has a page to return to.
    nav->pushNamed(QStringLiteral("/"));
    window.show();

    // The new-conversation dialog makes the group chat.
    std::optional<Json> created;
    auto* dialog = new ChatRecordDialog(env.chat(), [&](const Json& r) { created = r; }, std::nullopt, &window);
    dialog->show();
    // The dialog loads its data on its own time; roles and configuration can be picked only after
    // that.
    ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }));
    for (const char* id : {"r1", "r2", "r3"}) dialog->toggleRole(QString::fromLatin1(id));
    dialog->selectApi(QStringLiteral("api1"));
    EXPECT_TRUE(dialog->isGroupMode());
    shoot(dialog, "1-new-conversation");
    // Submitting reports the new record through the callback, which fills created; an empty value
    // afterwards means that no chat was made.
    QCoro::waitFor(dialog->handleSubmit());
    ASSERT_TRUE(created.has_value());
    delete dialog;
    const QString chatId = jsonText(*created, "id");
    EXPECT_EQ(created->value("is_group_chat", false), true);

    // Opened as the chat list opens it.
    const Json opened = QCoro::waitFor(env.chatList().getLatestChatRecord(chatId, false));
    ChatRoomPage::Options options;
    // A fixed clock keeps the time the room sees the same on each run.
    options.clock = [] { return QDateTime(QDate(2025, 3, 9), QTime(8, 5)); };
    auto* page = new ChatRoomPage(env.chat(), opened, options);
    nav->push(page, QStringLiteral("/chat_room"));
    ASSERT_TRUE(waitUntil([&] { return page->startDone() && page->room().hasService() && !page->room().hasMore(); }));
    EXPECT_FALSE(page->room().hasMore());
    // The list follows the room's first load: no rows, not even the one that loads older messages.
    EXPECT_TRUE(waitUntil([&] { return page->messageList()->calculateItemCount() == 0; }));
    shoot(&window, "2-empty-room");

    page->setInputText(QStringLiteral("@Anna hello @Bob"));
    QTest::mouseClick(page->inputBox()->sendButton(), Qt::LeftButton);
    // Finds the first message by the role's name, not its id. An empty string stands for "nothing
    // yet", so the same lambda serves for waiting on a stream and for comparing the finished text.
    auto replyOf = [&](const char* sender) {
        for (const Json& m : page->room().messages())
            if (jsonText(m, "sender") == QLatin1String(sender)) return jsonText(m, "content");
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return replyOf("Anna").size() >= 6; }));
    shoot(&window, "3-anna-streaming");
    // Text from Bob while a request still runs means that his reply is caught in the middle of its
    // stream.
    ASSERT_TRUE(waitUntil([&] { return !replyOf("Bob").isEmpty() && page->room().isRequesting(); }));
    shoot(&window, "4-bob-streaming");
    ASSERT_TRUE(waitUntil([&] { return !page->room().isLoading(); }));
    shoot(&window, "5-both-answered");
    EXPECT_FALSE(page->room().hasMore());
    // The person's message and one reply from each of the two addressed roles.
    EXPECT_EQ(page->room().messages().size(), 3u);
    EXPECT_EQ(page->messageList()->args().messages.size(), 3u);
    EXPECT_EQ(page->messageList()->calculateItemCount(), 3);

    EXPECT_EQ(replyOf("Anna"), QStringLiteral("Hello! I was just mixing a deep ultramarine."));
    EXPECT_EQ(replyOf("Bob"), QStringLiteral("Evening. Anna, your blue would suit my plum tart."));
    ASSERT_EQ(server.requests().size(), 2);  // Cleo stays silent
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer sk-local");
    // The person never typed this word; it comes from the last piece of Anna's reply. Finding it
    // in Bob's request shows that his turn was built after hers had ended and included it.
    EXPECT_TRUE(QString::fromUtf8(server.lastRequest().body).contains(QStringLiteral("ultramarine")));
    const Json stored = QCoro::waitFor(env.stores().chats().getChatRecord(chatId, false));
    EXPECT_EQ(jsonText(stored, "last_message"), replyOf("Bob"));
    // The request above carried the key, yet the chat's own record must not hold it.
    EXPECT_EQ(jsonText(stored["api"], "apiKey"), QString());

    // Holding Anna's avatar mentions her.
    page->setInputText(QString());
    GroupChatBubble* anna = nullptr;
    // A row may have no bubble, so the pointer is tested before its name is compared. The person's
    // own message is skipped by that comparison.
    for (int i = 0; i < int(page->room().messages().size()); ++i)
        if (auto* b = page->messageList()->bubbleAt(i); b && b->args().displayName == QLatin1String("Anna")) anna = b;
    ASSERT_NE(anna, nullptr);
    // Press and release are separate because the mention comes from holding: the button stays down
    // until the text appears. The input was emptied before, so the text must be exactly "@Anna ".
    QTest::mousePress(anna->avatarView(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->inputText() == QLatin1String("@Anna "); }));
    QTest::mouseRelease(anna->avatarView(), Qt::LeftButton);
    shoot(&window, "6-mention");

    // The settings: a stronger blur, saved.
    page->openSettings();
    // The cast gives null if another page is on top, which the assertion turns into a clear
    // failure.
    auto* settings = qobject_cast<GroupChatSettingsPage*>(nav->currentPage());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings->isLoaded(); }));
    settings->setBlur(8);
    shoot(&window, "7-settings");
    QCoro::waitFor(settings->save());
    // Saving closes the settings by itself, so the room is waited for and not popped to; the new
    // blur is then read from the room that stayed open.
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == page; }));
    EXPECT_DOUBLE_EQ(page->room().backgroundBlur(), 8.0);
    shoot(&window, "8-blurred");

    // The context sent last: Bob's.
    page->showContextDialog();
    GroupContextDialog* context = nullptr;
    // The dialog is not returned by the page, so it is looked for among the visible top-level
    // windows until it turns up.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<GroupContextDialog*>(w); d && d->isVisible()) context = d;
        return context != nullptr;
    }));
    // Bob answered second, so the latest context ends with his cue, the same text by which the
    // server chose his reply.
    EXPECT_EQ(jsonText(page->room().lastContext().back(), "content"), QStringLiteral("【Bob】: "));
    shoot(context, "9-last-context");
    context->reject();

    nav->pop();
    // Detached work is waited for while the environment and its stores still exist; they are
    // destroyed when the test returns.
    EXPECT_TRUE(test::waitForDetachedWork());
}

}  // namespace
