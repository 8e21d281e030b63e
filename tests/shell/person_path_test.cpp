// A person's paths through the application as `vorel` starts it (AppWorld), clicking and typing as
// a person does: opening a chat from each of its openers, leaving it with ←, editing its role and
// its API configuration while it is open, saving the full-window editors with a double click, and
// the chat list's relative times when it is seen again.
#include "ai/ui/api_config_dialog.h"
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_management_page.h"
#include "core/ui/page_title_bar.h"
#include "chat/ui/chat_page_registry.h"
#include "chat/ui/chat_record_dialog.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_message_list.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/textarea_with_full_screen.h"
#include "roles/ui/role_config_dialog.h"
#include "settings/ui/chat_config_dialog.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "storage/path_utils.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/app_world.h"
#include "support/loopback_http_server.h"
#include "support/widget_waits.h"
#include "support/store_seeds.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

namespace vorel::test {
namespace {

// One event of an OpenAI-compatible stream carrying `text`.
QByteArray delta(const QString& text) {
    const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(text)}}}}})}};
    return "data: " + dumpCompact(chunk).toUtf8() + "\n\n";
}

class PersonPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setHandler([](const LoopbackHttpServer::Request& request) {
            if (!request.path().endsWith(QLatin1String("/chat/completions")))
                return LoopbackHttpServer::Response::text("", 404);
            return LoopbackHttpServer::Response::sse({delta(QStringLiteral("Hello there.")), "data: [DONE]\n\n"});
        });
        world = std::make_unique<AppWorld>();
        ASSERT_TRUE(world->started());
        world->useModelServer(server.url(QStringLiteral("/v1")));
        role = world->putRole(roleNamed("Ada", "A patient astronomer."));
        world->addChat(QStringLiteral("c1"), QStringLiteral("Stars"), QStringLiteral("r1"));
    }
    void TearDown() override { world.reset(); }

    // A role with a picture of its own, as the role editor stores one.
    Json roleNamed(const char* name, const char* description) {
        const QString picture = PathUtils::documentsPath() + QStringLiteral("/avatar_r1.png");
        if (!QFile::exists(picture)) {
            QImage face(32, 32, QImage::Format_RGB32);
            face.fill(Qt::darkCyan);
            face.save(picture);
        }
        return Json{{"id", "r1"}, {"name", name}, {"desp", description}, {"avatar", "rel://avatar_r1.png"}};
    }

    // The chat pages on the navigator's stack.
    int chatPagesOnStack() const {
        int n = 0;
        for (QWidget* page : world->navigator()->findChildren<ChatDetailPage*>())
            if (page->parentWidget() && !page->isHidden()) ++n;
        return n;
    }
    // What the model was sent in its last request: every message's text, one after another.
    QString lastRequestText() const {
        for (qsizetype i = server.requests().size(); i-- > 0;) {
            const auto& request = server.requests()[i];
            if (!request.path().endsWith(QLatin1String("/chat/completions"))) continue;
            const std::optional<Json> body = parseJson(QString::fromUtf8(request.body));
            QString text;
            if (body && body->contains("messages"))
                for (const Json& m : (*body)["messages"]) text += jsonText(m, "content") + u'\n';
            return text;
        }
        return {};
    }
    QString lastRequestModel() const {
        for (qsizetype i = server.requests().size(); i-- > 0;) {
            const auto& request = server.requests()[i];
            if (!request.path().endsWith(QLatin1String("/chat/completions"))) continue;
            const std::optional<Json> body = parseJson(QString::fromUtf8(request.body));
            return body ? jsonText(*body, "model") : QString();
        }
        return {};
    }
    qsizetype chatRequests() const {
        qsizetype n = 0;
        for (const auto& request : server.requests())
            if (request.path().endsWith(QLatin1String("/chat/completions"))) ++n;
        return n;
    }
    // Ctrl+Enter in the page, then the reply in.
    bool sendAndWait(ChatDetailPage* page, const QString& text) {
        const qsizetype before = chatRequests();
        AppWorld::sendWithKeys(page, text);
        return waitUntil([&] { return chatRequests() > before; }) &&
               waitUntil([page] { return !page->state().isRequesting; });
    }
    // The role names the chat page's bubbles show.
    static QStringList bubbleNames(ChatDetailPage* page) {
        QStringList names;
        for (auto* tag : page->messageList()->findChildren<QLabel*>(QStringLiteral("nameTag")))
            if (tag->isVisible()) names << tag->text();
        return names;
    }
    Json storedChat(const QString& id) {
        for (const Json& c : QCoro::waitFor(world->stores().chats().getChatConfigs()))
            if (jsonText(c, "id") == id) return c;
        return Json::object();
    }
    // Leaves the chat page with ← twice, as the back guard asks.
    void leaveWithBack(ChatDetailPage* page) {
        const QPointer<ChatDetailPage> alive(page);
        AppWorld::click(page->backButton());
        ASSERT_TRUE(alive);
        AppWorld::click(page->backButton());
        ASSERT_TRUE(waitUntil([&] { return world->topPage() == world->home(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive);
    }
    // The management page of the open chat, through its app-bar action.
    ChatManagementPage* openManagement(ChatDetailPage* page) {
        QToolButton* action = nullptr;
        if (!waitUntil([&] {
                action = page->actionBar()->button(QStringLiteral("management"));
                return action && action->isVisible() && layoutShown(page->actionBar());
            }))
            return nullptr;
        endEventLoopTurn(2);
        AppWorld::click(action);
        return world->waitForTop<ChatManagementPage>([](ChatManagementPage* m) { return m->model().isLoaded(); });
    }

    LoopbackHttpServer server;
    std::unique_ptr<AppWorld> world;
    Json role;
};

// Every opener a person has of a chat brings up the one live page of that chat, and ← leaves it as
// the back guard says: the first press shows its toast, which stays until the second.
TEST_F(PersonPathTest, EachOpenerShowsTheChatsOnePageAndBackLeavesItAsTheGuardSays) {
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(chatPagesOnStack(), 1);
    EXPECT_EQ(world->context().chatPages().count(), 1);

    AppWorld::click(page->backButton());
    EXPECT_EQ(world->topPage(), page) << "the first ← only arms the guard";
    EXPECT_EQ(world->shownToast(), QStringLiteral("Press again to exit chat"));
    AppWorld::click(page->backButton());
    ASSERT_TRUE(waitUntil([&] { return world->topPage() == world->home(); }));
    EXPECT_TRUE(world->shownToast().isEmpty()) << "the guard's toast goes with the page it was about";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(world->context().chatPages().count(), 0);

    // The role card's chat button opens the role's latest chat: the same chat, once.
    QWidget* roles = world->showTab(HomeTabs::Roles);
    ASSERT_NE(roles, nullptr);
    QToolButton* chatButton = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chatButton = roles->findChild<QToolButton*>(QStringLiteral("roleChat"))); }));
    AppWorld::click(chatButton);
    ChatDetailPage* again = world->waitForTop<ChatDetailPage>(&AppWorld::chatShown);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->chatId(), QStringLiteral("c1"));
    EXPECT_EQ(chatPagesOnStack(), 1);
    EXPECT_EQ(world->navigator()->depth(), 2);
    leaveWithBack(again);

    // The chat list opens it again after that.
    ChatDetailPage* third = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(chatPagesOnStack(), 1);
    leaveWithBack(third);

    // A double click on the row that met a busy moment: both clicks reached the list before the
    // chat's record was read for the first; the chat opens once.
    ChatListPage* list = world->chatList();
    ASSERT_NE(list, nullptr);
    QListView* view = list->listView();
    QRect row;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data(ChatListModel::IdRole).toString() == QLatin1String("c1"))
            row = view->visualRect(view->model()->index(r, 0));
    ASSERT_TRUE(row.isValid());
    AppWorld::doubleClick(view->viewport(), QPoint(row.left() + row.width() / 3, row.center().y()),
                          AppWorld::SecondClick::Queued);
    ChatDetailPage* fourth = world->waitForTop<ChatDetailPage>(&AppWorld::chatShown);
    ASSERT_NE(fourth, nullptr);
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(chatPagesOnStack(), 1);
    EXPECT_EQ(world->navigator()->depth(), 2);
    leaveWithBack(fourth);

    // A role without a chat: its chat button asks for a new conversation, whose Save opens it once.
    world->putRole(Json{{"id", "r2"}, {"name", "Bea"}});
    roles = world->showTab(HomeTabs::Roles);
    QToolButton* beaChat = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* button : roles->findChildren<QToolButton*>(QStringLiteral("roleChat")))
            if (button->parentWidget()->property("roleId").toString() == QLatin1String("r2")) beaChat = button;
        return beaChat && beaChat->isVisible();
    }));
    AppWorld::click(beaChat);
    auto* conversation = AppWorld::waitForWindow<ChatRecordDialog>();
    ASSERT_NE(conversation, nullptr);
    AppWorld::click(conversation->findChild<QPushButton*>(QStringLiteral("chatRecordSave")));
    ChatDetailPage* created = world->waitForTop<ChatDetailPage>(&AppWorld::chatShown);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(jsonText(created->state().chatRecord["role"], "id"), QStringLiteral("r2"));
    EXPECT_EQ(chatPagesOnStack(), 1);
    EXPECT_EQ(world->navigator()->depth(), 2);
}

TEST_F(PersonPathTest, TheBackGuardsToastStaysOnScreenUntilTheGuardTimesOut) {
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    AppWorld::click(page->backButton());
    ASSERT_TRUE(page->popAttempted());
    bool goneEarly = false;
    // The guard's own time-out is the event waited for; the toast must be seen all the while.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (page->popAttempted() && world->shownToast() != QStringLiteral("Press again to exit chat"))
                goneEarly = true;
            return !page->popAttempted();
        },
        ChatDetailPage::kBackArmMs + kEventWaitMs));
    EXPECT_FALSE(goneEarly) << "the toast went while the guard still waited for the second press";
    EXPECT_TRUE(world->shownToast().isEmpty()) << "the toast goes when the guard gives up";
    EXPECT_EQ(world->topPage(), page);
}

// The guard ends when the chat leaves the screen another way than its second ← (a page opened over
// it): its toast does not go on saying "press again" over a screen where ← does something else, and
// back on the chat the next ← is a first press again.
TEST_F(PersonPathTest, TheBackGuardEndsWhenAPageOpensOverTheChat) {
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    AppWorld::click(page->backButton());
    ASSERT_EQ(world->shownToast(), QStringLiteral("Press again to exit chat"));
    ChatManagementPage* management = openManagement(page);
    ASSERT_NE(management, nullptr);
    EXPECT_TRUE(world->shownToast().isEmpty()) << "the toast stayed over the management page";
    AppWorld::click(management->findChild<QToolButton*>(QStringLiteral("chatManagementBack")));
    ASSERT_EQ(world->waitForTop<ChatDetailPage>(), page);
    AppWorld::click(page->backButton());
    EXPECT_EQ(world->topPage(), page) << "a single ← left the chat";
    EXPECT_EQ(world->shownToast(), QStringLiteral("Press again to exit chat"));
}

// The role edited from the chat's own management page (its role editor, then the page's Save or
// its ←) reaches the open chat at once: its bubbles, its next request and the stored chat.
TEST_F(PersonPathTest, ARoleEditedFromTheManagementPageReachesTheOpenChatsBubblesAndNextRequest) {
    struct Case {
        const char* name;
        bool saveManagement;  // the page's Save, else its ← without saving
        const char* newName;
        const char* newDescription;
    };
    const Case cases[] = {{"then the management page's Save", true, "Beatrix", "A retired pilot."},
                          {"then ← on the management page", false, "Delia", "A night-shift baker."}};
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("Hello?")));
    EXPECT_TRUE(lastRequestText().contains(QStringLiteral("A patient astronomer.")));
    ASSERT_TRUE(waitUntil([&] { return bubbleNames(page).contains(QStringLiteral("Ada")); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatManagementPage* management = openManagement(page);
        ASSERT_NE(management, nullptr);
        QToolButton* edit = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (edit = management->findChild<QToolButton*>(QStringLiteral("chatEditRole"))); }));
        AppWorld::click(edit);
        auto* editor = AppWorld::waitForWindow<RoleConfigDialog>();
        ASSERT_NE(editor, nullptr);
        auto* name = editor->findChild<QLineEdit*>(QStringLiteral("roleName"));
        name->selectAll();
        QTest::keyClicks(name, QString::fromUtf8(c.newName));
        editor->findChild<TextareaWithFullScreen*>(QStringLiteral("roleDesp"))->setText(QString::fromUtf8(c.newDescription));
        AppWorld::click(editor->findChild<QPushButton*>(QStringLiteral("roleSave")));
        ASSERT_TRUE(waitUntil([] { return !AppWorld::visibleWindow<RoleConfigDialog>(); }));
        if (c.saveManagement)
            AppWorld::click(management->saveButton());
        else
            AppWorld::click(management->findChild<QToolButton*>(QStringLiteral("chatManagementBack")));
        ASSERT_EQ(world->waitForTop<ChatDetailPage>(), page) << "the management page comes back to the same page";

        EXPECT_TRUE(waitUntil([&] { return bubbleNames(page).contains(QString::fromUtf8(c.newName)); }))
            << "the bubbles show " << bubbleNames(page).join(u',').toStdString();
        ASSERT_TRUE(sendAndWait(page, QStringLiteral("Who are you?")));
        EXPECT_TRUE(lastRequestText().contains(QString::fromUtf8(c.newDescription)));
        EXPECT_EQ(jsonText(storedChat(QStringLiteral("c1"))["role"], "name"), QString::fromUtf8(c.newName))
            << "the message sent wrote the older role back into the stored chat";
    }
}

// A role changed elsewhere while its chat is open (the Roles tab's editor, a restore) reaches the
// open chat, and a management Save made afterwards never puts the older copy back.
TEST_F(PersonPathTest, TheOpenChatFollowsItsRoleAndAManagementSaveKeepsTheNewerCopy) {
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    ChatManagementPage* management = openManagement(page);
    ASSERT_NE(management, nullptr);
    // The role changes while the management page is open on the older copy.
    world->putRole(roleNamed("Cora", "A lighthouse keeper."));
    EXPECT_TRUE(waitUntil([&] { return jsonText(page->state().chatRecord["role"], "name") == "Cora"; }))
        << "the open chat follows its role";
    auto* title = management->findChild<QLineEdit*>(QStringLiteral("chatTitleField"));
    ASSERT_NE(title, nullptr);
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Night sky"));
    AppWorld::click(management->saveButton());
    ASSERT_EQ(world->waitForTop<ChatDetailPage>(), page);
    ASSERT_TRUE(waitUntil([&] { return jsonText(storedChat(QStringLiteral("c1")), "title") == "Night sky"; }));
    EXPECT_EQ(jsonText(storedChat(QStringLiteral("c1"))["role"], "name"), QStringLiteral("Cora"))
        << "the management page wrote its older copy of the role";
    ASSERT_TRUE(waitUntil([&] { return bubbleNames(page).contains(QStringLiteral("Cora")) || page->state().messages().empty(); }));
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("Hello?")));
    EXPECT_TRUE(lastRequestText().contains(QStringLiteral("A lighthouse keeper.")));
}

// The chat's API configuration edited while the chat is open (as its editor stores it) reaches
// the chat's next request.
TEST_F(PersonPathTest, AnApiConfigurationEditedWhileItsChatIsOpenReachesItsNextRequest) {
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("First")));
    EXPECT_EQ(lastRequestModel(), QStringLiteral("m1"));
    world->useModelServer(server.url(QStringLiteral("/v1")), QStringLiteral("api1"), QStringLiteral("m2"));
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("Second")));
    EXPECT_EQ(lastRequestModel(), QStringLiteral("m2"));
    EXPECT_EQ(jsonText(storedChat(QStringLiteral("c1"))["api"], "chatModel"), QStringLiteral("m2"));
    EXPECT_EQ(jsonText(storedChat(QStringLiteral("c1"))["api"], "apiKey"), QString()) << "the chat's copy holds no key";
}

// The first send from a page adds the person's message and the reply's place to its list and keeps
// the bubbles of the stored messages: the chat's record read back after the send's save holds its
// keys in another order, and taken for a new record it had every row built again, which showed the
// person's message two or three frames after Ctrl+Enter.
TEST_F(PersonPathTest, TheFirstSendKeepsTheStoredMessagesBubbles) {
    Json stored = Json::array();
    for (int i = 1; i <= 6; ++i)
        stored.push_back({{"role", i % 2 ? "user" : "assistant"},
                          {"content", "Stored " + std::to_string(i)},
                          {"timestamp", "2024-05-01T10:00:0" + std::to_string(i) + ".000"}});
    QCoro::waitFor(world->stores().chats().saveChatMessages(QStringLiteral("c1"), stored));
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    ChatMessageList* list = page->messageList();
    ASSERT_EQ(list->args().messages.size(), 6u);
    // Every stored message but the newest, whose row is built again as it stops being the last.
    QList<QPointer<ChatBubble>> before;
    for (int i = 0; i < 5; ++i) {
        before << QPointer<ChatBubble>(list->bubbleForMessage(i));
        ASSERT_TRUE(before.back()) << "message " << i << " has no bubble";
    }
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("Hello?")));
    ASSERT_TRUE(waitUntil([&] {
        const Json& shown = list->args().messages;
        return shown.size() == 8u && jsonText(shown[6], "content") == QLatin1String("Hello?") &&
               list->bubbleForMessage(6);
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->bubbleForMessage(i), before[i].data()) << "the bubble of stored message " << i << " was built again";
}

// Reading aloud makes its player the first time a person asks for it: opening, using and closing a
// chat start no audio.
TEST_F(PersonPathTest, TheSpeechPlayerIsMadeOnFirstUseNeverWhenAChatOpensOrCloses) {
    // The chat's configuration speaks and its role has a voice.
    Json apis = QCoro::waitFor(world->stores().apiConfigs().getApiConfigs());
    for (Json& api : apis)
        if (jsonText(api, "id") == QLatin1String("api1")) api["speechModel"] = "tts-1";
    ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(world->stores().apiConfigs(), apis)));
    Json voiced = role;
    voiced["language_params"] = "voice=alloy";
    world->putRole(voiced);
    server.setHandler([](const LoopbackHttpServer::Request& request) {
        if (request.path().endsWith(QLatin1String("/audio/speech")))
            return LoopbackHttpServer::Response::text(QByteArray(512, 'a'), 200, "audio/mpeg");
        return LoopbackHttpServer::Response::sse({delta(QStringLiteral("Hello there.")), "data: [DONE]\n\n"});
    });

    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(sendAndWait(page, QStringLiteral("Hello?")));
    EXPECT_EQ(world->audioPlayersMade(), 0) << "opening and sending made a player";
    leaveWithBack(page);
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(world->audioPlayersMade(), 0) << "closing made a player";

    page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    QLabel* speaker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* tag : page->messageList()->findChildren<QLabel*>(QStringLiteral("nameTag")))
            if (tag->isVisible() && tag->text().contains(QStringLiteral("<img"))) speaker = tag;
        return speaker != nullptr;
    })) << "the reply's name tag offers reading aloud";
    AppWorld::click(speaker);
    EXPECT_TRUE(waitUntil([&] { return world->audioPlayersMade() == 1; })) << "the first reading makes the player";
}

// A double click on an editor's Save saves once and leaves the application running: the second
// click lands where the window's close button would be, and is not a quit.
TEST_F(PersonPathTest, ADoubleClickOnAFullWindowEditorsSaveLeavesTheApplicationRunning) {
    struct Editor {
        const char* name;
        std::function<QWidget*()> open;  // the editor open, its Save button
    };
    const Editor editors[] = {
        {"role editor",
         [&]() -> QWidget* {
             ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
             ChatManagementPage* management = page ? openManagement(page) : nullptr;
             QToolButton* edit = nullptr;
             waitUntil([&] { return management && (edit = management->findChild<QToolButton*>("chatEditRole")); });
             AppWorld::click(edit);
             auto* editor = AppWorld::waitForWindow<RoleConfigDialog>();
             return editor ? editor->findChild<QPushButton*>(QStringLiteral("roleSave")) : nullptr;
         }},
        {"new conversation",
         [&]() -> QWidget* {
             ChatListPage* list = world->chatList();
             AppWorld::click(list ? list->findChild<QToolButton*>(QStringLiteral("chatListAdd")) : nullptr);
             auto* dialog = AppWorld::waitForWindow<ChatRecordDialog>();
             return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("chatRecordSave")) : nullptr;
         }},
        {"chat settings",
         [&]() -> QWidget* {
             QWidget* settings = world->showTab(HomeTabs::Settings);
             QWidget* tile = nullptr;
             waitUntil([&] {
                 for (auto* t : settings->findChildren<QWidget*>(QStringLiteral("settingsTile")))
                     if (t->property("tileTitle").toString() == QStringLiteral("Chat Settings")) tile = t;
                 return tile != nullptr;
             });
             AppWorld::click(tile);
             auto* dialog = AppWorld::waitForWindow<ChatConfigDialog>();
             return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("chatConfigSave")) : nullptr;
         }},
        {"API editor",
         [&]() -> QWidget* {
             QWidget* settings = world->showTab(HomeTabs::Settings);
             AppWorld::click(settings ? settings->findChild<QToolButton*>(QStringLiteral("apiAddButton")) : nullptr);
             auto* editor = world->waitForTop<ApiConfigDialog>();
             if (!editor) return nullptr;
             for (const auto& [key, value] : {std::pair{"name", "Second model"}, {"apiKey", "sk-second-0000"},
                                              {"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"chatModel", "m3"}})
                 if (auto* field = editor->findChild<QLineEdit*>(QLatin1String(key))) field->setText(QLatin1String(value));
             return editor->findChild<QToolButton*>(QStringLiteral("apiConfigSave"));
         }},
    };
    for (const Editor& e : editors) {
        SCOPED_TRACE(e.name);
        world->navigator()->popUntil(QStringLiteral("/"));
        const QPointer<QWidget> save = e.open();
        ASSERT_NE(save, nullptr);
        // The editor: a dialog over the window, or a page of the window's own.
        QWidget* over = save->window() != &world->window() ? save->window() : world->topPage();
        const QPointer<QWidget> editor = over;
        ASSERT_TRUE(waitForShown(editor));
        const int depth = world->navigator()->depth();
        const int closes = world->closeRequests();
        AppWorld::doubleClick(save);
        EXPECT_TRUE(waitUntil([&] { return !editor || !editor->isVisible(); })) << "the editor saved and closed";
        EXPECT_EQ(world->closeRequests(), closes) << "the second click closed the application";
        // Nor did it press what lay beneath the Save button (a page's add button).
        endEventLoopTurn(2);
        EXPECT_EQ(AppWorld::visibleWindow<QDialog>(), nullptr);
        EXPECT_LE(world->navigator()->depth(), depth);
    }
}

// A dialog that covers the window's own controls too (a full-window overlay) and has a button where
// the close button is: the second click of a double click on that button is not a quit, also when
// the work its close starts keeps the window busy for longer than a double click takes (the
// person's two clicks were still one double click). A click of its own on the close button
// afterwards is a quit as ever.
TEST_F(PersonPathTest, ADoubleClickOnAButtonOverTheWindowsCloseButtonIsNotAQuit) {
    auto* close = world->window().findChild<QToolButton*>(QStringLiteral("windowClose"));
    ASSERT_NE(close, nullptr);
    for (const int busyMs : {0, QApplication::doubleClickInterval() + 200}) {
        SCOPED_TRACE(busyMs);
        auto* cover = new QDialog(&world->window(), Qt::Dialog | Qt::FramelessWindowHint);
        auto* done = new QPushButton(QStringLiteral("Done"), cover);
        QObject::connect(done, &QPushButton::clicked, cover, &QDialog::accept);
        const QPointer<QDialog> alive(cover);
        fireAndForget([](QPointer<AppNavigator> nav, QDialog* dialog, int busy) -> QCoro::Task<void> {
            auto showing = nav->showDialog(dialog);
            co_await std::move(showing);
            dialog->deleteLater();
            // The page beneath drawn again, a store read: the UI thread is busy after the close.
            QThread::msleep(busy);
        }(world->navigator(), cover, busyMs));
        ASSERT_TRUE(waitForShown(cover));
        cover->setGeometry(QRect(world->window().mapToGlobal(QPoint(0, 0)), world->window().size()));
        done->setGeometry(QRect(cover->mapFromGlobal(close->mapToGlobal(QPoint(0, 0))), close->size()));
        ASSERT_TRUE(waitUntil([&] { return QApplication::widgetAt(close->mapToGlobal(close->rect().center())) == done; }));
        const int closes = world->closeRequests();
        AppWorld::doubleClick(done);
        EXPECT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
        EXPECT_EQ(world->closeRequests(), closes) << "the second click closed the application";
        AppWorld::click(close);
        EXPECT_EQ(world->closeRequests(), closes + 1) << "a click aimed at the close button did nothing";
    }
}

// The chat list's relative times are right whenever it is seen again: the Chat tab shown again,
// the chat page left, the window activated again.
TEST_F(PersonPathTest, TheChatListsRelativeTimesAreRightWhenItIsSeenAgain) {
    ChatListPage* list = world->chatList();
    ASSERT_NE(list, nullptr);
    auto* model = qobject_cast<ChatListModel*>(list->listView()->model());
    ASSERT_NE(model, nullptr);
    const QDateTime start = QDateTime::currentDateTime();
    QDateTime now = start;
    model->setClock([&now] { return now; });
    const auto shownTime = [&] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(ChatListModel::IdRole).toString() == QLatin1String("c1"))
                return model->index(r, 0).data(ChatListModel::TimeRole).toString();
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !shownTime().isEmpty(); }));
    ASSERT_TRUE(waitForDetachedWork());  // what the start and the new chat announced has arrived
    model->refreshTexts();
    EXPECT_EQ(shownTime(), QStringLiteral("a moment ago"));

    now = start.addSecs(2 * 3600 + 60);
    world->showTab(HomeTabs::Roles);
    world->showTab(HomeTabs::Chat);
    EXPECT_TRUE(waitUntil([&] { return shownTime() == QStringLiteral("2 hours ago"); }))
        << "the Chat tab shown again: " << shownTime().toStdString();

    now = start.addSecs(3 * 3600 + 60);
    ChatDetailPage* page = world->openChatFromList(QStringLiteral("c1"));
    ASSERT_NE(page, nullptr);
    leaveWithBack(page);
    EXPECT_TRUE(waitUntil([&] { return shownTime() == QStringLiteral("3 hours ago"); }))
        << "back from the chat: " << shownTime().toStdString();

    // What leaving the chat wrote (its draft, its record) has been announced: the list has no other
    // reason to compute its texts again now.
    ASSERT_TRUE(waitForDetachedWork());
    endEventLoopTurn(2);
    now = start.addSecs(5 * 3600 + 60);
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow() && !world->window().isActiveWindow(); }));
    world->window().activateWindow();
    ASSERT_TRUE(waitUntil([&] { return world->window().isActiveWindow(); }));
    EXPECT_TRUE(waitUntil([&] { return shownTime() == QStringLiteral("5 hours ago"); }))
        << "the window activated again: " << shownTime().toStdString();
}

// Pictures of the screens these paths changed, for a person to look at: set VOREL_SCREENSHOT_DIR to
// a folder; without it the test is skipped. In each language: the chat page after a send with its
// reply in, the chat page after the first ← (the guard's toast), the chat list with its relative times, and the role editor, the
// new-conversation dialog, the chat settings and the API editor over the window, which keep the
// window's own controls in sight above them.
TEST(PersonPathPictures, TheBackGuardAndTheEditorsOverTheWindowInBothLanguages) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to take the pictures";
    QDir().mkpath(folder);
    for (const char* language : {"en", "zh"}) {
        AppWorld::Options options;
        options.language = QString::fromLatin1(language);
        AppWorld world(options);
        ASSERT_TRUE(world.started());
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request& request) {
            if (!request.path().endsWith(QLatin1String("/chat/completions")))
                return LoopbackHttpServer::Response::text("", 404);
            return LoopbackHttpServer::Response::sse(
                {delta(pickText("今晚猎户座很清楚。", "Orion is clear tonight.")), "data: [DONE]\n\n"});
        });
        world.useModelServer(server.url(QStringLiteral("/v1")));
        world.putRole(Json{{"id", "r1"}, {"name", "Ada"}, {"first_message", "Hello!"}});
        world.addChat(QStringLiteral("c1"), QStringLiteral("Stars"), QStringLiteral("r1"));
        // The window with whatever dialog lies over it, as the screen shows them.
        const auto shoot = [&](const QString& name) {
            endEventLoopTurn(4);
            QPixmap picture = world.window().grab();
            QPainter painter(&picture);
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &world.window() && top->isVisible() && qobject_cast<QDialog*>(top))
                    painter.drawPixmap(top->geometry().topLeft() - world.window().geometry().topLeft(), top->grab());
            painter.end();
            picture.save(folder + u'/' + QString::fromLatin1(language) + u'_' + name + QStringLiteral(".png"));
        };
        ChatDetailPage* page = world.openChatFromList(QStringLiteral("c1"));
        ASSERT_NE(page, nullptr);
        AppWorld::sendWithKeys(page, QStringLiteral("Which stars can I see tonight?"));
        ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty() && !page->state().isRequesting; }));
        shoot(QStringLiteral("chat_after_send"));
        AppWorld::click(page->backButton());
        shoot(QStringLiteral("chat_back_guard"));
        world.navigator()->popUntil(QStringLiteral("/"));
        ASSERT_NE(world.chatList(), nullptr);
        shoot(QStringLiteral("chat_list"));

        AppWorld::click(world.chatList()->findChild<QToolButton*>(QStringLiteral("chatListAdd")));
        auto* conversation = AppWorld::waitForWindow<ChatRecordDialog>();
        ASSERT_NE(conversation, nullptr);
        shoot(QStringLiteral("new_conversation"));
        conversation->reject();

        QWidget* settings = world.showTab(HomeTabs::Settings);
        for (auto* tile : settings->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (tile->property("tileTitle").toString() == pickText("聊天设置", "Chat Settings")) AppWorld::click(tile);
        auto* chatSettings = AppWorld::waitForWindow<ChatConfigDialog>();
        ASSERT_NE(chatSettings, nullptr);
        shoot(QStringLiteral("chat_settings"));
        chatSettings->reject();
        ASSERT_TRUE(waitUntil([] { return !AppWorld::visibleWindow<ChatConfigDialog>(); }));

        AppWorld::click(settings->findChild<QToolButton*>(QStringLiteral("apiAddButton")));
        ASSERT_NE(world.waitForTop<ApiConfigDialog>(), nullptr);
        shoot(QStringLiteral("api_editor"));
        world.navigator()->popUntil(QStringLiteral("/"));

        QWidget* roles = world.showTab(HomeTabs::Roles);
        QTest::mouseClick(roles->findChild<QToolButton*>(QStringLiteral("roleAddButton")), Qt::LeftButton);
        QPushButton* create = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            create = nullptr;
            for (auto* b : world.window().findChildren<QPushButton*>(QStringLiteral("addRoleCreate")))
                if (b->isVisible()) create = b;
            return create != nullptr;
        }));
        AppWorld::click(create);
        auto* editor = AppWorld::waitForWindow<RoleConfigDialog>();
        ASSERT_NE(editor, nullptr);
        shoot(QStringLiteral("role_editor"));
        editor->reject();
        ASSERT_TRUE(waitForDetachedWork());
    }
}

}  // namespace
}  // namespace vorel::test
