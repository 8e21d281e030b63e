#include "chat_detail_fixture.h"

#include "chat/session/chat_session.h"
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_actions.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/feedback_dialog.h"
#include "chat/ui/live_page_picker_dialog.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/ui/app_theme.h"
#include "core/ui/creator_routes.h"
#include "livepage/live_page_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/prompt_store.h"
#include "support/core_fixture.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/task_failure.h"
#include "worldinfo/ui/injected_prompts_manager.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

using namespace vorel;
using namespace vorel::test;

namespace {

// Every page an action opens, registered as a stand-in that records how it was pushed.
const char* const kActionRoutes[] = {routes::kChatSearch,  routes::kChatEventBook,  routes::kChatNotebook,
                                     routes::kChatMemory,  routes::kVoiceCall,      routes::kSharePreview,
                                     routes::kChatManagement, routes::kContextDebug, routes::kToolTest};

struct Pushed {
    QString route;
    QVariantMap args;
};

// Adds a recording navigator and menu helpers to the chat page fixture. useNavigator has to run
// before a page is opened, since the actions on offer depend on the routes registered by then.
class ChatActionsTest : public ChatPageTest {
protected:
    void TearDown() override {
        ChatPageTest::TearDown();
    }
    // A navigator knowing `names` (all action pages when empty).
    void useNavigator(QStringList names = {}) {
        // An empty list means all action pages, so a navigator without any of them cannot be asked
        // for this way.
        if (names.isEmpty())
            for (const char* route : kActionRoutes) names << QLatin1String(route);
        nav = std::make_unique<AppNavigator>();
        nav->resize(480, 800);
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QWidget(); });
        nav->pushNamed(QStringLiteral("/"));
        nav->show();
        pagesOnNavigator = true;
        for (const QString& name : names)
            nav->registerRoute(name, [this, name](const QVariant& arguments) -> QWidget* {
                pushed.append({name, arguments.toMap()});
                return new QWidget();
            });
    }
    // The menu's entries of the moment, top to bottom, and which of them have a filled star.
    static QStringList menuIds(ChatDetailPage* page, QStringList* starred = nullptr) {
        // Built without a parent and never shown, so the unique_ptr is its only owner and each
        // call reads the state of that moment.
        std::unique_ptr<QMenu> menu(page->actionBar()->buildMenu(nullptr));
        QStringList ids;
        for (QAction* action : menu->actions()) {
            // Entries are widget actions that carry their id as data; other actions, such as
            // separators, are passed over.
            auto* row = qobject_cast<QWidgetAction*>(action);
            if (!row) continue;
            ids << action->data().toString();
            // A row without a star yields null here and simply counts as not starred.
            auto* star = row->defaultWidget()->findChild<QToolButton*>(QStringLiteral("pinStar"));
            if (starred && star && star->property("pinned").toBool()) *starred << action->data().toString();
        }
        return ids;
    }
    // Taps the star of `id`'s menu row (or the row itself) in a freshly opened menu.
    static void tapMenu(ChatDetailPage* page, const QString& id, bool star) {
        std::unique_ptr<QMenu> menu(page->actionBar()->buildMenu(nullptr));
        for (QAction* action : menu->actions()) {
            auto* row = qobject_cast<QWidgetAction*>(action);
            if (!row || action->data().toString() != id) continue;
            QWidget* widget = row->defaultWidget();
            // The menu is never shown and no layout has sized the row, so it gets a size that the
            // click at (10, 10) falls inside.
            widget->resize(220, 48);
            if (star)
                QTest::mouseClick(widget->findChild<QToolButton*>(QStringLiteral("pinStar")), Qt::LeftButton);
            else
                QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10));
            return;
        }
        // Reached only when no row carried the id. The test is marked as failed here, which
        // explains a wait that times out afterwards.
        ADD_FAILURE() << "no menu row " << id.toStdString();
    }
    // The stored record (a failed read fails the test instead of hanging it). Waits poll the
    // chat's own record, which takes a change only once it is stored, and read the store after.
    QCoro::Task<Json> readRecord(QString id) {
        // The id is taken by value because the coroutine may suspend while reading, after the
        // caller's string is gone. An exception becomes a test failure and an empty object, so the
        // caller still gets something it can compare.
        try {
            auto reading = env->stores().chats().getChatRecord(id, false);
            co_return co_await std::move(reading);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "reading the chat record failed: " << e.what();
            co_return Json::object();
        }
    }
    Json stored(const QString& id) { return QCoro::waitFor(readRecord(id)); }

    QList<Pushed> pushed;
};

QStringList asList(const Json& list) {
    QStringList out;
    for (const Json& v : list) out << jsonAsText(v);
    return out;
}

}  // namespace

TEST_F(ChatActionsTest, TheRowAndTheMenuOfferWhatTheChatAllowsInTheirFixedOrders) {
    useNavigator();
    // Speech needs a speech model and a role with language parameters; a recognition model on top
    // of these brings the voice call.
    const Json speech = {{"id", "api1"}, {"chatModel", "m1"}, {"speechModel", "tts-1"}};
    Json recognition = speech;
    recognition["asrModel"] = "whisper-1";
    const Json speaker = {{"id", "r1"}, {"name", "Ann"}, {"language_params", "voice=alloy"}};
    // Ten pins in an order that is neither the row's nor the menu's, so a row that followed the
    // stored order would fail.
    const Json allPins = Json::array({"management", "memory", "voice", "autospeech", "tool_test", "feedback", "search",
                                      "prompts", "eventbook", "share"});
    struct Case {
        const char* name;
        Json extra;
        QStringList row;
        QStringList menu;  // the actions below the show/hide entry
    };
    // With all ten pins and nothing set up, memory, voice and autospeech are not available and the
    // tool test has no button, which leaves six. Memory switched on makes seven, speech alone
    // makes seven as well, and speech with recognition makes eight. The menu does not depend on
    // pins: it also lists newtopic, notebook and debug, which allPins leaves out.
    const Case cases[] = {
        {"no stored pins: the six defaults", Json::object(),
         {"feedback", "search", "prompts", "eventbook", "share", "management"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "share", "feedback", "debug"}},
        {"memory off: its pin shows nothing", Json{{"pinned_buttons", allPins}},
         {"feedback", "search", "prompts", "eventbook", "share", "management"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "share", "feedback", "debug"}},
        {"memory on", Json{{"pinned_buttons", allPins}, {"long_term_memory_enabled", true}},
         {"feedback", "search", "prompts", "eventbook", "memory", "share", "management"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "memory", "share", "feedback",
          "debug"}},
        {"speech without recognition: no voice call",
         Json{{"pinned_buttons", allPins}, {"api", speech}, {"role", speaker}},
         {"feedback", "search", "prompts", "eventbook", "share", "management", "autospeech"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "autospeech", "share", "feedback",
          "debug"}},
        {"speech and recognition", Json{{"pinned_buttons", allPins}, {"api", recognition}, {"role", speaker}},
         {"feedback", "search", "prompts", "eventbook", "voice", "share", "management", "autospeech"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "voice", "autospeech", "share",
          "feedback", "debug"}},
        {"agent mode: tool test in the menu only",
         Json{{"pinned_buttons", allPins}, {"api", {{"id", "api1"}, {"agentMode", "1"}}}},
         {"feedback", "search", "prompts", "eventbook", "share", "management"},
         {"management", "newtopic", "search", "prompts", "eventbook", "notebook", "share", "feedback", "debug",
          "tool_test"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("row%1").arg(++n);
        store(record(id, c.extra));
        ChatDetailPage* page = openSettled(record(id, c.extra));
        EXPECT_EQ(page->actionBar()->buttonIds(), c.row);
        QStringList starred;
        // The show/hide entry leads each of these menus, so it is added here and not repeated in
        // the table.
        EXPECT_EQ(menuIds(page, &starred), QStringList{"toggle_icons"} + c.menu);
        // Goes through the entries on offer, so a pin whose action is unavailable is not expected
        // to have a star.
        for (const QString& shown : c.menu)
            EXPECT_EQ(starred.contains(shown), page->pinnedButtons().contains(shown)) << shown.toStdString();
        // Hidden pins stay stored.
        EXPECT_EQ(asList(stored(id)["pinned_buttons"]), page->pinnedButtons());
        closePage(page);
    }
}

TEST_F(ChatActionsTest, AnActionWhosePageIsNotRegisteredIsNotOffered) {
    useNavigator({QLatin1String(routes::kChatSearch), QLatin1String(routes::kChatManagement)});
    store(record());
    ChatDetailPage* page = openSettled(record());
    // Of the six default pins, eventbook and share go because their routes are missing. Feedback,
    // prompts and newtopic stay, since none of them needs one of the registered routes.
    EXPECT_EQ(page->actionBar()->buttonIds(), (QStringList{"feedback", "search", "prompts", "management"}));
    EXPECT_EQ(menuIds(page), (QStringList{"toggle_icons", "management", "newtopic", "search", "prompts", "feedback"}));
}

TEST_F(ChatActionsTest, AbortRequestLeadsTheMenuOnlyWhileARequestRuns) {
    useNavigator();
    store(record());
    ChatDetailPage* page = openSettled(record());
    EXPECT_EQ(menuIds(page).value(0), "toggle_icons");
    page->state().isRequesting = true;
    // The flag is set directly, which draws nothing by itself; applying the unchanged record makes
    // the bar catch up.
    QCoro::waitFor(page->applySavedSettings(page->state().chatRecord));  // a redraw of the bar
    ASSERT_TRUE(settled());
    const QStringList ids = menuIds(page);
    EXPECT_EQ(ids.value(0), "abort_request");
    EXPECT_EQ(ids.value(1), "toggle_icons");
    // No real request stands behind the flag, so it is put back before the page is torn down.
    page->state().isRequesting = false;
}

TEST_F(ChatActionsTest, PinningMovesTheIdToTheEndOfTheStoredListAndTheRowKeepsItsOrder) {
    useNavigator();
    store(record());
    ChatDetailPage* page = openSettled(record());
    tapMenu(page, "search", true);
    // The page's own record is polled because it changes only after the store has accepted the
    // write, so the read that follows cannot come too early.
    ASSERT_TRUE(waitUntil([&] { return !asList(page->state().chatRecord["pinned_buttons"]).contains("search"); }));
    EXPECT_FALSE(asList(stored("chat1")["pinned_buttons"]).contains("search"));
    EXPECT_FALSE(page->actionBar()->buttonIds().contains("search"));
    EXPECT_TRUE(pushed.isEmpty()) << "the star does not run the action";
    tapMenu(page, "search", true);
    ASSERT_TRUE(waitUntil([&] { return page->state().chatRecord["pinned_buttons"].size() == 6; }));
    // Removing search leaves five pins, and pinning it again appends it as the sixth. The row
    // below still shows it second, because the order of the buttons does not come from the list.
    EXPECT_EQ(asList(stored("chat1")["pinned_buttons"]),
              (QStringList{"feedback", "prompts", "eventbook", "share", "management", "search"}));
    EXPECT_EQ(page->actionBar()->buttonIds(),
              (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));

    // Pinning the tool test fills its star and adds no button.
    Json agent = record("agent", {{"api", {{"id", "api1"}, {"agentMode", true}}}});
    store(agent);
    ChatDetailPage* other = openSettled(agent);
    const QStringList before = other->actionBar()->buttonIds();
    tapMenu(other, "tool_test", true);
    ASSERT_TRUE(waitUntil([&] { return asList(other->state().chatRecord["pinned_buttons"]).contains("tool_test"); }));
    EXPECT_TRUE(asList(stored("agent")["pinned_buttons"]).contains("tool_test"));
    QStringList starred;
    menuIds(other, &starred);
    EXPECT_TRUE(starred.contains("tool_test"));
    EXPECT_EQ(other->actionBar()->buttonIds(), before);
}

TEST_F(ChatActionsTest, TheSwitchesShowAtOnceAndAreKeptWithTheirToasts) {
    useNavigator();
    // A speech model and language parameters are the least a chat needs for the autospeech entry
    // to be in the menu.
    Json r = record("chat1", {{"api", {{"id", "api1"}, {"speechModel", "tts"}}},
                              {"role", {{"id", "r1"}, {"language_params", "v=1"}}}});
    store(r);
    ChatDetailPage* page = openSettled(r);
    tapMenu(page, "toggle_icons", false);
    // Read right after the tap with no wait, so the page has to change before the store has
    // answered.
    EXPECT_FALSE(page->showTopIcons()) << "the row goes at once";
    ASSERT_TRUE(waitUntil([&] { return toast() == "Top icons are off"; }));
    EXPECT_EQ(stored("chat1")["show_top_icons"], false);
    // The bar is redrawn later than the flag changes, so its buttons are read only once the page
    // has settled.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(page->actionBar()->buttonIds().isEmpty());
    EXPECT_FALSE(page->actionBar()->strip()->isVisible());
    EXPECT_EQ(menuIds(page).value(0), "toggle_icons");

    // The entry is still reachable with the row hidden, since the menu does not depend on the row.
    tapMenu(page, "autospeech", false);
    EXPECT_TRUE(page->state().autoSpeechEnabled);
    ASSERT_TRUE(waitUntil([&] { return toast() == "Auto speech is on"; }));
    EXPECT_EQ(stored("chat1")["auto_speech_enabled"], true);
    EXPECT_EQ(asList(stored("chat1")["pinned_buttons"]).size(), 6) << "hiding the row keeps every pin";
}

TEST_F(ChatActionsTest, AFailedStorePutsEachToggleBackAndShowsTheStoresError) {
    useNavigator();
    Json r = record("chat1", {{"api", {{"id", "api1"}, {"speechModel", "tts"}}},
                              {"role", {{"id", "r1"}, {"language_params", "v=1"}}}});
    store(r);
    ChatDetailPage* page = openSettled(r);
    // The pins before any tap, which the first case compares with after its failed write. Notebook
    // is not among the defaults, so tapping its star tries to add it.
    const QStringList pins = page->pinnedButtons();
    struct Case {
        const char* name;
        QString entry;
        bool star;
        // Tells whether the page shows the old value again. It runs after the toast has appeared,
        // when the failure is known to have been handled.
        std::function<bool()> restored;
    };
    const Case cases[] = {
        {"pin", "notebook", true, [&] { return page->pinnedButtons() == pins; }},
        {"top icons", "toggle_icons", false, [&] { return page->showTopIcons(); }},
        {"auto speech", "autospeech", false, [&] { return !page->state().autoSpeechEnabled; }},
    };
    rows->failConfigUpdates = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three cases expect the same toast, so one left over from the case before would end
        // the wait too early.
        ToastUtils::clearSnackBars();
        tapMenu(page, c.entry, c.star);
        ASSERT_TRUE(waitUntil([] { return toast().startsWith("Saving the chat's settings failed: "); }));
        EXPECT_TRUE(c.restored());
        EXPECT_TRUE(toast().contains("database or disk is full"));
    }
    rows->failConfigUpdates = false;
    // Management is the last of the six defaults, so the first five followed by it are the full
    // default row: no failed toggle left a mark.
    EXPECT_EQ(page->actionBar()->buttonIds(), ChatActionId::defaultPins().mid(0, 5) + QStringList{"management"});
}

TEST_F(ChatActionsTest, ActionsOpenTheirPagesWithTheChatsArguments) {
    useNavigator();
    Json r = record("chat1", {{"role", {{"id", "r1"}, {"name", "Ann"}}},
                              {"mask", {{"id", "m1"}, {"name", "Bo"}}},
                              {"long_term_memory_enabled", true},
                              {"pinned_buttons", Json::array({"search", "memory", "eventbook", "share"})}});
    store(r);
    ChatDetailPage* page = openSettled(r);

    // The share preview refuses an empty chat.
    QTest::mouseClick(page->actionBar()->button("share"), Qt::LeftButton);
    EXPECT_EQ(toast(), "Chat is empty, cannot screenshot");
    EXPECT_TRUE(pushed.isEmpty());

    QTest::mouseClick(page->actionBar()->button("search"), Qt::LeftButton);
    QTest::mouseClick(page->actionBar()->button("memory"), Qt::LeftButton);
    ASSERT_EQ(pushed.size(), 2);
    EXPECT_EQ(pushed[0].route, routes::kChatSearch);
    // The role gives roleName and roleId, the mask gives userName.
    EXPECT_EQ(pushed[0].args.value("chatId"), "chat1");
    EXPECT_EQ(pushed[0].args.value("roleName"), "Ann");
    EXPECT_EQ(pushed[0].args.value("userName"), "Bo");
    EXPECT_EQ(pushed[0].args.value("roleId"), "r1");
    EXPECT_EQ(pushed[1].route, routes::kChatMemory);
    // Compared as a whole map, so an extra argument would fail the test as well.
    EXPECT_EQ(pushed[1].args, (QVariantMap{{"chatId", "chat1"}}));

    seedMessages("chat1", 3);
    // The messages were put into the store past the page's manager, which has to read them again
    // before the share action finds the chat filled.
    QCoro::waitFor(page->state().messageManager->refreshMessages());
    QTest::mouseClick(page->actionBar()->button("share"), Qt::LeftButton);
    ASSERT_EQ(pushed.size(), 3);
    EXPECT_EQ(pushed[2].route, routes::kSharePreview);
    EXPECT_EQ(pushed[2].args.value("roleId"), "r1");
    EXPECT_EQ(pushed[2].args.value("fontSize").toDouble(), 16.0);
    EXPECT_EQ(pushed[2].args.value("pageSize").toInt(), env->messages().pageSize());
}

TEST_F(ChatActionsTest, SearchAndShareArgumentsCarryTheColoursOfSwitchedOnFlags) {
    struct Case {
        const char* name;
        Json record;
        Json searchDisplay;
        QVariantMap names;  // roleName, userName, roleId
    };
    // A switched-on flag always brings a colour, the stored one or a default. A switched-off flag
    // travels without its colour even when one is stored, while settings such as opacity and font
    // size are passed on as they are. A role without a name is called "Assistant" but keeps its
    // id.
    const Case cases[] = {
        {"flags on, colours missing: the defaults",
         Json{{"id", "c"},
              {"use_custom_user_bubble_color", true},
              {"use_custom_role_bubble_color", true},
              {"use_custom_role_text_color", true},
              {"use_custom_role_nickname_background_color", true}},
         Json{{"use_custom_user_bubble_color", true},
              {"user_bubble_color", 0xFF000000LL},
              {"use_custom_role_bubble_color", true},
              {"role_bubble_color", 0xFF2196F3LL},
              {"use_custom_role_text_color", true},
              {"role_text_color", 0xFFFFFFFFLL},
              {"use_custom_role_nickname_background_color", true},
              {"role_nickname_background_color", 0xFF000000LL}},
         {{"roleName", "Assistant"}, {"userName", "User"}, {"roleId", ""}}},
        {"flag off: no colour although one is stored",
         Json{{"id", "c"},
              {"role", {{"id", "r9"}}},
              {"use_custom_user_bubble_color", false},
              {"user_bubble_color", 0xFF112233LL},
              {"user_bubble_opacity", 0.5},
              {"font_size", 18}},
         Json{{"use_custom_user_bubble_color", false}, {"user_bubble_opacity", 0.5}, {"font_size", 18}},
         {{"roleName", "Assistant"}, {"userName", "User"}, {"roleId", "r9"}}},
        {"stored colour used as stored",
         Json{{"id", "c"}, {"mask", {{"name", "Bo"}}}, {"use_custom_user_text_color", true}, {"user_text_color", 0x80FF0000LL}},
         Json{{"use_custom_user_text_color", true}, {"user_text_color", 0x80FF0000LL}},
         {{"roleName", "Assistant"}, {"userName", "Bo"}, {"roleId", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap args = ChatActionArgs::search(c.record);
        // The display settings travel as JSON text inside one argument, so they are parsed and
        // compared as a whole; a colour too many fails just like a missing one.
        EXPECT_EQ(parseJson(args.value("display").toString()).value_or(Json()), c.searchDisplay);
        for (auto it = c.names.begin(); it != c.names.end(); ++it) EXPECT_EQ(args.value(it.key()), it.value());
    }

    // The share preview: every flag (false when missing), font size 16, a role id only with a role.
    const QVariantMap share = ChatActionArgs::share(
        Json{{"id", "c"}, {"use_custom_role_bubble_color", true}, {"role_bubble_color", Json()}}, 50);
    // Differs from the search arguments, which carry an empty roleId when the chat has no role.
    EXPECT_FALSE(share.contains("roleId"));
    EXPECT_EQ(share.value("fontSize").toDouble(), 16.0);
    EXPECT_EQ(share.value("pageSize").toInt(), 50);
    const Json display = parseJson(share.value("display").toString()).value_or(Json());
    EXPECT_EQ(display["role_bubble_color"], 0xFF2196F3LL);
    EXPECT_EQ(display["use_custom_user_bubble_color"], false);
    EXPECT_FALSE(display.contains("user_bubble_color"));
    EXPECT_EQ(display.size(), 11u) << "ten flags and the one colour switched on";
}

TEST_F(ChatActionsTest, PromptSwitchesAreStoredInTheChatsConfigAndAFailedStorePutsThemBack) {
    useNavigator();
    // Both prompts are of the manual kind, so neither is on until the chat's own config names it.
    test::storeInjectedPrompts(
        env->stores().prompts(),
        Json::array(
            {{{"id", "p1"}, {"name", "Tone"}, {"content", "Be kind."}, {"role", "system"}, {"enableStatus", "manual"}},
             {{"id", "p2"},
              {"name", "Style"},
              {"content", "Be brief."},
              {"role", "system"},
              {"enableStatus", "manual"}}}));
    store(record());
    ChatDetailPage* page = openSettled(record());
    page->runAction("prompts");
    InjectedPromptsManager* manager = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The prompts page appears a little after the action runs, so the search starts over at
        // each poll and copes with no page being there yet.
        manager = nav->currentPage() ? nav->currentPage()->findChild<InjectedPromptsManager*>() : nullptr;
        return manager && manager->isLoaded();
    }));
    EXPECT_TRUE(manager->enabledPromptIds().isEmpty()) << "a chat without config has nothing on";
    manager->setPromptEnabled("p2", true);
    // The record had no config before, so the key appearing marks the end of the first store.
    ASSERT_TRUE(waitUntil([&] { return page->state().chatRecord.contains("config"); }));
    EXPECT_EQ(stored("chat1")["config"], (Json{{"enabledPromptIds", {"p2"}}}));

    rows->failConfigUpdates = true;
    manager->setPromptEnabled("p1", true);
    ASSERT_TRUE(waitUntil([] { return toast().startsWith("Saving the chat's settings failed: "); }));
    // Enabling p1 was refused by the store, so the list falls back to p2 alone and does not keep a
    // switch that would be off after reopening.
    EXPECT_EQ(manager->enabledPromptIds(), QStringList{"p2"}) << "the switches show what is stored";
    rows->failConfigUpdates = false;
    EXPECT_EQ(page->state().chatRecord["config"], (Json{{"enabledPromptIds", {"p2"}}}));
}

// ---- feedback ----

// On an English system, toasts remembered.
class FeedbackDialogTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        toastHost = std::make_unique<QWidget>();
        // The messenger is a child of the host widget and is deleted with it. TearDown therefore
        // takes the presenter away first and only then destroys the host, or ToastUtils would be
        // left with a dangling pointer.
        ToastUtils::setPresenter(new ToastMessenger(toastHost.get()));
        ToastUtils::clearSnackBars();
    }
    void TearDown() override {
        ToastUtils::setPresenter(nullptr);
        toastHost.reset();
        // Both services are singletons that outlive the test. One test switches them to Chinese,
        // and without a reset the English texts expected elsewhere would depend on the order of
        // the tests.
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        CoreTest::TearDown();
    }
    std::unique_ptr<QWidget> toastHost;
};

TEST_F(FeedbackDialogTest, TheLinkEncodesSubjectAndBodyAsWholeComponents) {
    FeedbackDialog::Mail mail;
    mail.roleName = "Alice";
    mail.roleId = "r1";
    mail.type = "Offensive content";
    // Holds the characters that have a meaning of their own in a link: a bare & would begin a new
    // field and a bare # would cut the link off. The line break is expected as %0A.
    mail.content = "a & b? #1\nline2";
    mail.osVersion = "12";
    mail.version = "1.2.3";
    mail.buildNumber = "45";
    mail.supportAddress = "help@example.com";
    // Two lines of the body are sixteen blanks each; building them here keeps the expected text
    // readable.
    QString spaces;
    for (int i = 0; i < 16; ++i) spaces += "%20";
    const QString expected =
        "mailto:help@example.com?subject=VOrel%20feedback%3A%20about%20role%20%5BAlice%5D%20Offensive%20content"
        "&body=Feedback%20type%3A%20Offensive%20content%0A"
        "Feedback%20about%20role%20%22Alice%22%3A%20Alice%0A"
        "You%20think%20there%20is%20a%20problem%20with%20the%20conversation%20with%20%22Alice%22%3F%3A%20"
        "a%20%26%20b%3F%20%231%0Aline2%0A" +
        spaces + "%0A---------------------%0A" + "Role%20ID%3A%20r1%0A" + "Device%20info%3A%20linux%2012%0A" +
        "App%20version%3A%20VOrel%20App%201.2.3%2045%0A" + spaces;
    EXPECT_EQ(FeedbackDialog::mailLink(mail), expected);

    mail.content.clear();
    EXPECT_TRUE(FeedbackDialog::mailLink(mail).contains("%22Alice%22%3F%3A%20(Not%20provided)%0A"));
    mail.content = "   ";
    // Four encoded blanks are expected: one belongs to the label and three were typed. Only a
    // truly empty text is replaced by "(Not provided)", so the content is not trimmed.
    EXPECT_TRUE(FeedbackDialog::mailLink(mail).contains("%22Alice%22%3F%3A%20%20%20%20%0A")) << "blanks go as typed";
}

TEST_F(FeedbackDialogTest, ChineseMailAndAChatWithoutARole) {
    QCoro::waitFor(LocaleService::instance().setLocale("zh"));
    // Comes after the locale is set, so that the texts are loaded for Chinese.
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    // There is no role in the record, so the name and the id fall back to texts in the chosen
    // language.
    FeedbackDialog::Mail mail = FeedbackDialog::mailFor(Json{{"id", "c"}});
    EXPECT_EQ(mail.roleName, "助手");
    EXPECT_EQ(mail.roleId, "未知");
    EXPECT_EQ(mail.type, "不适内容");
    mail.content = "有问题 & ?";
    mail.osVersion = "12";
    mail.version = "2.0";
    mail.buildNumber = "7";
    mail.supportAddress = "help@example.com";
    const QString link = FeedbackDialog::mailLink(mail);
    for (const QChar c : link) EXPECT_LT(c.unicode(), 128) << "the link is ASCII";
    // The link is split at ? and & first and decoded afterwards. The content holds both
    // characters, so decoding first would move the places where it is split.
    const QString query = link.section('?', 1);
    const QString subject = QUrl::fromPercentEncoding(query.section('&', 0, 0).section('=', 1).toUtf8());
    const QString body = QUrl::fromPercentEncoding(query.section('&', 1).section('=', 1).toUtf8());
    EXPECT_EQ(subject, "VOrel反馈：关于角色[助手]的不适内容");
    EXPECT_EQ(body, "问题类型: 不适内容\n反馈关于角色\"助手\"的问题: 助手\n您觉得与\"助手\"的这段对话中存在什么问题？: 有问题 & ?\n" +
                        QString(16, ' ') + "\n" + QString(21, '-') + "\n角色ID: 未知\n设备信息: linux 12\n应用版本: VOrel App 2.0 7\n" +
                        QString(16, ' '));
}

TEST_F(FeedbackDialogTest, TheDialogClosesOnlyOnceTheMailProgramOpened) {
    // Declared before the dialog because the dialog's callback refers to it; locals are destroyed
    // in reverse order, so it outlives the dialog.
    FakeUrlLauncher launcher;
    launcher.succeed = false;
    FeedbackDialog::Mail mail = FeedbackDialog::mailFor(Json{{"role", {{"id", "r1"}, {"name", "Ann"}}}});
    FeedbackDialog dialog(mail, [&launcher](QUrl url) { return launcher.launch(std::move(url)); });
    dialog.show();
    // The third type, expected below as "Suggestion for improvement"; it shows that the choice in
    // the box replaces the type mailFor filled in.
    dialog.typeBox()->setCurrentIndex(2);
    QTest::keyClicks(dialog.contentField(), "it said & did # things");
    QTest::mouseClick(dialog.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return launcher.launched.size() == 1; }));
    // The launcher records the link before its answer has been dealt with, so the toast may still
    // be on its way when the wait above ends.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_EQ(ToastUtils::rememberedText().value_or(""), "Failed to open email client");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.contentField()->toPlainText(), "it said & did # things") << "the text stays";
    // Fully encoded, because the default text form of a QUrl may show some escapes as plain
    // characters.
    const QString sent = launcher.launched[0].toString(QUrl::FullyEncoded);
    EXPECT_TRUE(sent.contains("Suggestion%20for%20improvement"));
    EXPECT_TRUE(sent.contains("it%20said%20%26%20did%20%23%20things"));

    // The same dialog is submitted again, so a failed attempt must leave the button working as
    // well as the text in place.
    launcher.succeed = true;
    QTest::mouseClick(dialog.submitButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_FALSE(dialog.isVisible());
}

// ---- LivePage picker ----

TEST(LivePagePicker, TheFilterMatchesNameOrSlugInAnyCase) {
    const Json byName = {{"slug", "dice"}, {"name", "Tarot CARD reader"}};
    const Json bySlug = {{"slug", "card-game"}, {"name", "Game"}};
    const Json neither = {{"slug", "dice"}, {"name", "Dice"}};
    // The search text is trimmed and compared without regard to case, so " Card " finds "CARD" in
    // a name and "card" in a slug. Blanks alone are the same as no filter and let each page
    // through.
    EXPECT_TRUE(LivePagePickerDialog::passes(byName, " Card "));
    EXPECT_TRUE(LivePagePickerDialog::passes(bySlug, " Card "));
    EXPECT_FALSE(LivePagePickerDialog::passes(neither, " Card "));
    EXPECT_TRUE(LivePagePickerDialog::passes(neither, "  "));
    EXPECT_EQ(LivePagePickerDialog::iconText(Json{{"icon", ""}}), "🧩");
    EXPECT_EQ(LivePagePickerDialog::iconText(Json{{"icon", "🎲"}}), "🎲");
}

TEST_F(ChatActionsTest, ThePickerOpensPagesOverTheChatAndItsPinsSurviveReopening) {
    useNavigator({QLatin1String(routes::kCreatorLivePage)});
    LivePageManager livePages{env->stores().livePages()};
    ASSERT_TRUE(QCoro::waitFor(livePages.createLivePage("Dice", "dice", "<p>d</p>", QStringLiteral("🎲"))));
    waitForNextMillisecond();  // a later update time for the second page
    ASSERT_TRUE(QCoro::waitFor(livePages.createLivePage("Card game", "cards", "<p>c</p>", QStringLiteral(""))));
    store(record());
    QList<std::pair<QString, bool>> opened;  // slug, with data of its own
    ChatDetailPage::Wiring wiring;
    // Replaces the real opener and records the slug and whether data was passed along. The menu
    // offers the picker only with such an opener, which is why the menus listed in the earlier
    // tests do not name it.
    wiring.openLivePage = [&opened](QWidget*, const Json& config, std::optional<Json> data, const QString& chatId,
                                    const Json&, const Json&) {
        EXPECT_EQ(chatId, "chat1");
        opened.append({jsonText(config, "slug"), data.has_value()});
    };
    auto* page = env->chatPages().open(record(), nullptr, wiring);
    pages << page;
    nav->push(page, QStringLiteral("/chat_detail/chat1"));
    ASSERT_TRUE(waitUntil([page] { return page->servicesReady(); }));
    EXPECT_TRUE(menuIds(page).contains("livepage")) << "the picker shows once the opener is installed";

    page->runAction("livepage");
    // The picker appears only after its pages have been loaded, so the pointer and its visibility
    // are both polled.
    ASSERT_TRUE(waitUntil([page] { return page->livePagePicker() && page->livePagePicker()->isVisible(); }));
    LivePagePickerDialog* picker = page->livePagePicker();
    EXPECT_EQ(picker->shownSlugs(), (QStringList{"cards", "dice"})) << "newest first";
    QTest::keyClicks(picker->filterField(), " CARD ");
    EXPECT_EQ(picker->shownSlugs(), QStringList{"cards"});
    // Brings the row of "dice" back, which the filter had taken out and which the next steps need.
    picker->filterField()->clear();
    EXPECT_TRUE(picker->manageButton()->isVisible());

    // The row the list shows now (rows replaced by a rebuild may linger until deleted).
    auto rowOf = [picker](const QString& slug) -> QWidget* {
        QListWidget* list = picker->list();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == slug) return list->itemWidget(list->item(i));
        return nullptr;
    };
    QTest::mouseClick(rowOf("dice")->findChild<QToolButton*>("pinStar"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        // The key is missing until the first page is pinned, so the default keeps the comparison
        // from throwing in the meantime.
        return page->state().chatRecord.value("livepage_pinned_slugs", Json()) == Json::array({"dice"});
    }));
    EXPECT_EQ(stored("chat1")["livepage_pinned_slugs"], Json::array({"dice"}));
    ASSERT_TRUE(waitUntil([&] {
        // Looked up again at each poll because pinning rebuilds the list, and a row kept from
        // before could be the replaced one.
        QWidget* row = rowOf("dice");
        return row && row->findChild<QToolButton*>("pinStar")->property("pinned").toBool();
    }));
    EXPECT_EQ(rowOf("cards")->findChild<QLabel*>("livePageIcon")->text(), "🧩");

    // The click lands on the row itself, away from the star, so it opens the page and does not pin
    // it.
    QTest::mouseClick(rowOf("cards"), Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_TRUE(waitUntil([&] { return !page->livePagePicker(); }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], std::make_pair(QString("cards"), false)) << "opened with the chat's last data or its sample";

    closePage(page);
    pages.clear();
    // The session outlasts the page for a moment. Reopening before it is gone could find the pins
    // in memory, and the test would no longer prove that they come from the store.
    ASSERT_TRUE(waitUntil([this] { return !env->sessions().find("chat1"); }));
    ChatDetailPage* again = env->chatPages().open(stored("chat1"), nullptr, wiring);
    pages << again;
    ASSERT_TRUE(waitUntil([again] { return again->servicesReady(); }));
    EXPECT_EQ(again->pinnedLivePageSlugs(), QStringList{"dice"});
}


TEST_F(ChatActionsTest, PicturesOfTheRowTheMenuThePickerAndTheFeedbackDialog) {
    const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    // A drawing aid rather than a check: it has no expectations and runs only when the variable
    // names a folder for the pictures.
    if (dir.isEmpty()) GTEST_SKIP() << "pictures only";
    AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    useNavigator();
    Json r = record("chat1", {{"title", "Ann"},
                              {"long_term_memory_enabled", true},
                              {"role", {{"id", "r1"}, {"name", "Ann"}}},
                              {"pinned_buttons", Json::array({"feedback", "search", "prompts", "eventbook", "notebook",
                                                              "memory", "share", "management", "debug"})}});
    store(r);
    seedMessages("chat1", 4);
    ChatDetailPage* page = openSettled(r);
    const auto save = [&](QWidget* top, const QString& name, QWidget* over = nullptr) {
        settled();
        waitForShown(top);
        QPixmap picture = top->grab();
        // grab() draws a widget with its children but not other windows, so a menu or dialog is
        // grabbed on its own and painted over a darkened picture of the page. Its top-left corner
        // is in screen coordinates and has to be mapped into the page.
        if (over) {
            QPainter p(&picture);
            p.fillRect(picture.rect(), QColor(0, 0, 0, 80));
            p.drawPixmap(top->mapFromGlobal(over->geometry().topLeft()), over->grab());
        }
        picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    save(page, "chat_actions_row");
    // A narrow page shows how nine pinned buttons cope with little room; the width is put back for
    // the pictures that follow.
    page->resize(360, 800);
    save(page, "chat_actions_row_narrow");
    page->resize(480, 800);

    // Set only to get the abort entry into the picture of the menu; the record is applied again to
    // redraw the bar.
    page->state().isRequesting = true;
    QCoro::waitFor(page->applySavedSettings(page->state().chatRecord));
    settled();
    std::unique_ptr<QMenu> menu(page->actionBar()->buildMenu(page));
    const QPoint corner = page->actionBar()->moreButton()->mapToGlobal(QPoint(page->actionBar()->moreButton()->width(), 48));
    // Moves the menu left by its own width, so that its right edge lines up with the button's.
    menu->popup(QPoint(corner.x() - menu->sizeHint().width(), corner.y()));
    save(page, "chat_actions_menu", menu.get());
    menu->close();
    page->state().isRequesting = false;

    // Built directly from a fixed list, so the picture does not depend on stored pages. Of the
    // three callbacks only the last is set, as nothing is clicked here.
    LivePagePickerDialog picker(Json::array({{{"slug", "dice"}, {"name", "Dice roller"}, {"icon", "🎲"}},
                                             {{"slug", "card-game"}, {"name", "Card game"}, {"icon", ""}},
                                             {{"slug", "weather"}, {"name", "Weather"}, {"icon", "⛅"}}}),
                                QStringList{"dice"}, {{}, {}, [] {}}, page);
    picker.show();
    save(page, "chat_actions_picker", &picker);
    picker.close();

    // Gets an empty launcher, because the form is filled in and pictured but never submitted.
    FeedbackDialog feedback(FeedbackDialog::mailFor(r), {}, page);
    feedback.show();
    QTest::keyClicks(feedback.contentField(), "The reply repeated itself & ignored my question.");
    save(page, "chat_actions_feedback", &feedback);
}
