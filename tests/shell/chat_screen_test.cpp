// The chat screen as a person sees it in the application as `vorel` starts it: the messages take
// the whole height while nothing shows above them and the chat's display ratio once a picture does;
// a user's bubble stands out from the ground it lies on; the chat list's line for a chat says what
// its last bubble shows. With VOREL_SCREENSHOT_DIR set, the screens are saved in English and Chinese
// at 400x800 and 1280x800 for a person to look at.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "livepage/live_page_manager.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "support/app_world.h"
#include "support/loopback_http_server.h"
#include "support/widget_waits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListView>

namespace vorel::test {
namespace {

QByteArray replyEvent(const QString& text) {
    const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}};
    return "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
}

// A picture of the window, when VOREL_SCREENSHOT_DIR names a folder for them.
void shoot(const AppWorld& world, const QString& language, const QString& name) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    const QSize size = world.window().size();
    world.grab(
        QStringLiteral("%1/%2_%3x%4_%5.png").arg(folder, language).arg(size.width()).arg(size.height()).arg(name));
}

// How far apart two colours are, the largest of their channels' differences.
int distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

struct Screen {
    const char* language;
    QSize size;
};
const Screen kScreens[] = {{"en", {400, 800}}, {"zh", {400, 800}}, {"en", {1280, 800}}, {"zh", {1280, 800}}};

class ChatScreenTest : public ::testing::Test {
protected:
    void start(const Screen& screen) {
        server.setHandler([this](const LoopbackHttpServer::Request& request) {
            if (!request.path().endsWith(QLatin1String("/chat/completions")))
                return LoopbackHttpServer::Response::text("", 404);
            return LoopbackHttpServer::Response::sse({replyEvent(reply), "data: [DONE]\n\n"});
        });
        AppWorld::Options options;
        options.language = QString::fromLatin1(screen.language);
        options.size = screen.size;
        world = std::make_unique<AppWorld>(options);
        ASSERT_TRUE(world->started());
        world->useModelServer(server.url(QStringLiteral("/v1")));
        role = world->putRole(Json{{"id", "r1"}, {"name", "Ada"}});
    }
    void TearDown() override { world.reset(); }

    // A background picture in the profile's documents, as the role editor stores one.
    static QString storedPicture() {
        const QString file = PathUtils::documentsPath() + QStringLiteral("/background_r1.png");
        QImage picture(360, 640, QImage::Format_RGB32);
        picture.fill(QColor(0x3a, 0x6e, 0x8f));
        picture.save(file);
        return QStringLiteral("rel://background_r1.png");
    }

    // Sends `text` in the open chat and waits for the model's reply to be in.
    static bool sendAndWait(ChatDetailPage* page, const QString& text) {
        const size_t before = page->messageList()->args().messages.size();
        AppWorld::sendWithKeys(page, text);
        return waitUntil(
            [&] { return !page->state().isRequesting && page->messageList()->args().messages.size() >= before + 2; });
    }

    LoopbackHttpServer server;
    QString reply = QStringLiteral("Hello there.");
    std::unique_ptr<AppWorld> world;
    Json role;
};

// Nothing to show above the messages: they take the whole height whatever ratio the chat keeps.
// The role's background arriving while the chat is open brings the stored ratio in.
TEST_F(ChatScreenTest, MessagesTakeTheWholeHeightUntilAPictureShowsAbove) {
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(std::string(screen.language) + " " + std::to_string(screen.size.width()));
        start(screen);
        world->addChat(QStringLiteral("c1"), QStringLiteral("Stars"), QStringLiteral("r1"), QStringLiteral("api1"),
                       Json{{"chat_display_ratio", 50.0}});
        ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
        ASSERT_NE(page, nullptr);
        auto* spacer = page->findChild<QWidget*>(QStringLiteral("displayRatioSpacer"));
        ChatMessageList* list = page->messageList();
        ASSERT_TRUE(spacer && list);
        ASSERT_TRUE(sendAndWait(page, QStringLiteral("Is anyone there?")));
        ASSERT_TRUE(waitForLaidOut(page));
        EXPECT_FALSE(spacer->isVisible());
        EXPECT_GT(list->height(), page->height() * 2 / 3) << "the messages under an empty half";

        // The user's bubble stands out from the ground the messages lie on, as in Chat Record.
        ChatBubble* mine = nullptr;
        for (int i = 0; i < int(list->args().messages.size()) && !mine; ++i)
            if (jsonText(list->args().messages[size_t(i)], "role") == "user") mine = list->bubbleForMessage(i);
        ASSERT_NE(mine, nullptr);
        const QImage shown = world->window().grab().toImage();
        const QRect box(mine->mapTo(&world->window(), QPoint(0, 0)), mine->size());
        const QRgb inside = shown.pixel(box.left() + 6, box.center().y());
        const QRgb ground = shown.pixel(box.left() - 12, box.center().y());
        EXPECT_GE(distance(inside, ground), 12) << "a user's bubble on the chat's ground";
        shoot(*world, screen.language, QStringLiteral("chat_without_picture"));

        Json pictured = role;
        pictured["background"] = toStd(storedPicture());
        world->putRole(pictured);
        ASSERT_TRUE(waitUntil([&] { return spacer->isVisible() && spacer->height() > 0; }))
            << "the open chat shows its role's new picture above the messages";
        ASSERT_TRUE(waitForLaidOut(page));
        const double share = double(list->height()) / double(list->height() + spacer->height());
        EXPECT_NEAR(share, 0.5, 0.06);
        shoot(*world, screen.language, QStringLiteral("chat_with_picture"));
        world.reset();
    }
}

// The chat list's line for a chat whose last reply holds a LivePage says what the bubble shows:
// the page's name, not its tag.
TEST_F(ChatScreenTest, TheChatListSaysWhatTheLastBubbleShows) {
    for (const Screen& screen : {kScreens[0], kScreens[1]}) {
        SCOPED_TRACE(screen.language);
        start(screen);
        LivePageManager pages{world->stores().livePages()};
        ASSERT_TRUE(QCoro::waitFor(pages.createLivePage("Dice", "dice", "<p/>", QString())));
        world->addChat(QStringLiteral("c1"), QStringLiteral("Dice night"), QStringLiteral("r1"));
        ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
        ASSERT_NE(page, nullptr);
        reply = QStringLiteral("Your roll:\n<LivePage slug=\"dice\">{\"roll\": 6}</LivePage>");
        ASSERT_TRUE(sendAndWait(page, QStringLiteral("Roll for me")));
        AppWorld::click(page->backButton());
        AppWorld::click(page->backButton());
        ASSERT_TRUE(waitUntil([&] { return world->topPage() == world->home(); }));
        ChatListPage* chats = world->chatList();
        ASSERT_NE(chats, nullptr);
        auto* view = chats->findChild<QListView*>();
        ASSERT_NE(view, nullptr);
        const auto line = [&] {
            const QModelIndex row = view->model()->index(0, 0);
            return row.data(ChatListModel::SubtitleRole).toString();
        };
        EXPECT_TRUE(waitUntil([&] { return line() == QStringLiteral("Your roll: [Dice]"); })) << line().toStdString();
        shoot(*world, screen.language, QStringLiteral("chat_list_live_page"));
        world.reset();
    }
}

}  // namespace
}  // namespace vorel::test
