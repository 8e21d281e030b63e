// A backup restored into the application while it runs: every list a person has open shows the
// restored records at once, without a restart. Each list is opened as a person opens it (a home
// tab, a settings tile, a chat's pages), the archive is restored into the running world as the
// Backup & Restore page restores it, and the list is looked at again without touching it.
#include "chat/ui/chat_action_bar.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_history_page.h"
#include "chat/ui/chat_list_model.h"
#include "chat/ui/chat_list_page.h"
#include "chat/ui/chat_management_page.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "moments/moments_page_controller.h"
#include "moments/ui/character_moments_page.h"
#include "roles/ui/role_list_page.h"
#include "settings/ui/api_settings_page.h"
#include "settings/ui/backup_preview_view.h"
#include "settings/ui/backup_settings_page.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "storage/backup/backup_fixture.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_page.h"
#include "support/app_world.h"
#include "support/dialog_answers.h"
#include "support/roles_fixture.h"
#include "support/widget_waits.h"
#include "worldinfo/injected_prompt_library.h"
#include "worldinfo/ui/event_book_settings_page.h"
#include "worldinfo/ui/injected_prompts_page.h"
#include "worldinfo/ui/knowledge_book_settings_page.h"
#include "worldinfo/ui/mask_settings_page.h"
#include "worldinfo/ui/notebook_management_page.h"
#include "worldinfo/ui/prompt_settings_page.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace vorel::test {
namespace {

// The archive of the seeded world (roles r1 and r2, mask m1, configurations api1 and api2,
// overrides a and b, prompts p1 and p2, chats c1 and c2 with a topic h1 of c1, stories, knowledge
// books, event book eb1, moment mo1 of r1, notebook entries k1 of c1 and k2 of c2), made once.
QString seededArchive() {
    static QTemporaryDir shelf;
    static QString archive;
    if (archive.isEmpty()) {
        TestEnv source;
        seedSource(source);
        archive = shelf.path() + QStringLiteral("/seeded.zip");
        QFile::copy(createArchive(source), archive);
    }
    return archive;
}

QStringList idsIn(const Json& list, const char* key = "id") {
    QStringList out;
    for (const Json& item : list) out << jsonText(item, key);
    return out;
}

struct OpenList {
    const char* name;
    // Opens the list as a person does; null when it does not open.
    std::function<QWidget*(AppWorld& world)> open;
    // Whether the open list shows the restored records (false for a widget that is not the list).
    std::function<bool(QWidget* list)> showsRestored;
    // The waits the opened pages keep running while they show (a pushed page's awaited result).
    int keptOpen = 0;
};

// The list's own page of type `Page` shows what `holds` asks of it.
template <typename Page>
std::function<bool(QWidget*)> when(std::function<bool(Page&)> holds) {
    return [holds = std::move(holds)](QWidget* list) {
        auto* page = qobject_cast<Page*>(list);
        return page && holds(*page);
    };
}

class RestoreIntoRunningAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        archive = seededArchive();
        world = std::make_unique<AppWorld>();
        ASSERT_TRUE(world->started());
        // The world the archive meets: a role r1 of its own, and the chat c1 the archive also has.
        world->putRole(Json{{"id", "r1"}, {"name", "Alice"}});
        world->useModelServer(QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("live-api"));
        world->addChat(QStringLiteral("c1"), QStringLiteral("First"), QStringLiteral("r1"), QStringLiteral("live-api"));
    }
    void TearDown() override { world.reset(); }

    // Every category and item, as the page restores them by default.
    void restore() {
        BackupRestorer restorer(world->context().chat().stores);
        const auto result = QCoro::waitFor(
            restorer.restore(archive, BackupSelection::allCategories(), Json::object(), std::nullopt));
        ASSERT_TRUE(result.ok) << result.message.toStdString();
    }

    QString archive;
    std::unique_ptr<AppWorld> world;
};

// ---- how a person opens the lists ----

// A tile of the Settings tab (the advanced ones opened first when `advanced`), clicked; the page
// it opens, once on top.
template <typename Page>
Page* fromSettingsTile(AppWorld& world, const QString& title, bool advanced) {
    QWidget* settings = world.showTab(HomeTabs::Settings);
    if (!settings) return nullptr;
    auto tileNamed = [settings](const QString& name) -> QWidget* {
        for (QWidget* tile : settings->findChildren<QWidget*>(QStringLiteral("settingsTile")))
            if (tile->property("tileTitle").toString() == name && tile->isVisible()) return tile;
        return nullptr;
    };
    if (advanced) {
        QWidget* opener = nullptr;
        if (!waitUntil([&] { return (opener = tileNamed(QStringLiteral("Advanced Settings"))) != nullptr; }))
            return nullptr;
        AppWorld::click(opener);
    }
    QWidget* tile = nullptr;
    if (!waitUntil([&] { return (tile = tileNamed(title)) != nullptr; })) return nullptr;
    AppWorld::click(tile);
    return world.waitForTop<Page>();
}

ChatDetailPage* chatOne(AppWorld& world) { return world.openChatFromList(QStringLiteral("c1")); }

// A chat page's action: its button when the bar shows it, else its row in the bar's more menu.
bool runChatAction(ChatDetailPage* page, const QString& id) {
    ChatActionBar* bar = page->actionBar();
    if (!waitUntil([bar] { return layoutShown(bar); })) return false;
    endEventLoopTurn(2);
    if (QToolButton* button = bar->button(id); button && button->isVisible()) {
        AppWorld::click(button);
        return true;
    }
    AppWorld::click(bar->moreButton());
    QWidget* row = nullptr;
    waitUntil([&] {
        QMenu* menu = AppWorld::visibleWindow<QMenu>();
        if (!menu) return false;
        for (QWidget* candidate : menu->findChildren<QWidget*>(QStringLiteral("menuRow")))
            if (candidate->property("actionId").toString() == id && candidate->isVisible()) row = candidate;
        return row != nullptr;
    });
    if (!row) return false;
    AppWorld::click(row);
    return true;
}

QWidget* notebookOfChatOne(AppWorld& world) {
    ChatDetailPage* page = chatOne(world);
    if (!page || !runChatAction(page, QStringLiteral("notebook"))) return nullptr;
    return world.waitForTop<NotebookManagementPage>([](NotebookManagementPage* p) { return !p->isLoading(); });
}

QWidget* historyOfChatOne(AppWorld& world) {
    ChatDetailPage* page = chatOne(world);
    if (!page || !runChatAction(page, QStringLiteral("management"))) return nullptr;
    auto* management =
        world.waitForTop<ChatManagementPage>([](ChatManagementPage* m) { return m->model().isLoaded(); });
    if (!management) return nullptr;
    QTabBar* tabs = management->tabBar();
    AppWorld::click(tabs, tabs->tabRect(ChatManagementPage::Topic).center());
    QPushButton* history = nullptr;
    if (!waitUntil([&] {
            history = management->findChild<QPushButton*>(QStringLiteral("chatViewTopicHistory"));
            return history && history->isVisible();
        }))
        return nullptr;
    AppWorld::click(history);
    return world.waitForTop<ChatHistoryPage>([](ChatHistoryPage* p) { return !p->isLoading(); });
}

QWidget* momentsOfRoleOne(AppWorld& world) {
    auto* roles = qobject_cast<RoleListPage*>(world.showTab(HomeTabs::Roles));
    if (!roles) return nullptr;
    QToolButton* moments = nullptr;
    if (!waitUntil([&] {
            for (QWidget* card : roles->findChildren<QWidget*>(QStringLiteral("roleCard")))
                if (card->property("roleId").toString() == QLatin1String("r1") && card->isVisible())
                    moments = card->findChild<QToolButton*>(QStringLiteral("roleMoments"));
            return moments != nullptr;
        }))
        return nullptr;
    AppWorld::click(moments);
    return world.waitForTop<CharacterMomentsPage>();
}

QWidget* storyList(AppWorld& world) {
    auto* tab = qobject_cast<StoryPage*>(world.showTab(HomeTabs::Story));
    StoryListPage* list = tab ? tab->listPage() : nullptr;
    return list && waitUntil([list] { return list->isLoaded(); }) ? list : nullptr;
}

bool chatListed(ChatListPage& list, const QString& chatId) {
    QAbstractItemModel* model = list.listView()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data(ChatListModel::IdRole).toString() == chatId) return true;
    return false;
}

const OpenList kLists[] = {
    {"RoleList", [](AppWorld& w) { return w.showTab(HomeTabs::Roles); },
     when<RoleListPage>([](RoleListPage& p) { return idsIn(p.roles()).contains(QStringLiteral("r2")); })},
    {"ChatList", [](AppWorld& w) -> QWidget* { return w.chatList(); },
     when<ChatListPage>([](ChatListPage& p) { return chatListed(p, QStringLiteral("c2")); })},
    {"StoryList", storyList, when<StoryListPage>([](StoryListPage& p) { return p.stories().size() == 2; })},
    {"ApiConfigurations", [](AppWorld& w) { return w.showTab(HomeTabs::Settings); },
     when<ApiSettingsPage>([](ApiSettingsPage& p) {
         return p.deck().indexOfId(QStringLiteral("api1")) >= 0 && p.deck().indexOfId(QStringLiteral("api2")) >= 0;
     })},
    {"MaskList", [](AppWorld& w) { return fromSettingsTile<MaskSettingsPage>(w, QStringLiteral("Mask List"), false); },
     when<MaskSettingsPage>([](MaskSettingsPage& p) { return idsIn(p.masks()) == QStringList{"m1"}; }), 1},
    {"PromptOverrides",
     [](AppWorld& w) { return fromSettingsTile<PromptSettingsPage>(w, QStringLiteral("Prompt Customization"), true); },
     when<PromptSettingsPage>([](PromptSettingsPage& p) { return p.customPrompts().size() == 2; }), 1},
    {"InjectedPrompts",
     [](AppWorld& w) { return fromSettingsTile<InjectedPromptsPage>(w, QStringLiteral("Prompt Injection"), true); },
     when<InjectedPromptsPage>([](InjectedPromptsPage& p) { return p.library().size() == 2; }), 1},
    {"KnowledgeBooks",
     [](AppWorld& w) {
         return fromSettingsTile<KnowledgeBookSettingsPage>(w, QStringLiteral("Knowledge Book Management"), true);
     },
     when<KnowledgeBookSettingsPage>([](KnowledgeBookSettingsPage& p) {
         return idsIn(p.books(), "fileName") == QStringList{"lore.txt", "my_book.txt"} &&
                p.isVectorizedShown(QStringLiteral("lore.txt"));
     }),
     1},
    {"EventBooks",
     [](AppWorld& w) {
         return fromSettingsTile<EventBookSettingsPage>(w, QStringLiteral("Event Book Management"), true);
     },
     when<EventBookSettingsPage>([](EventBookSettingsPage& p) { return idsIn(p.eventBooks()) == QStringList{"eb1"}; }),
     1},
    {"ChatNotebook", notebookOfChatOne,
     when<NotebookManagementPage>(
         [](NotebookManagementPage& p) { return idsIn(p.allData(), "key") == QStringList{"k1"}; }),
     1},
    {"ChatHistory", historyOfChatOne,
     when<ChatHistoryPage>([](ChatHistoryPage& p) { return idsIn(p.histories()) == QStringList{"h1"}; }), 2},
    {"RoleMoments", momentsOfRoleOne,
     when<CharacterMomentsPage>(
         [](CharacterMomentsPage& p) { return idsIn(p.controller().moments()) == QStringList{"mo1"}; })},
};

class RestoreIntoOpenListTest : public RestoreIntoRunningAppTest, public ::testing::WithParamInterface<OpenList> {};

TEST_P(RestoreIntoOpenListTest, TheOpenListShowsTheRestoredRecords) {
    const OpenList& list = GetParam();
    QWidget* page = list.open(*world);
    ASSERT_NE(page, nullptr) << "the list did not open";
    const QPointer<QWidget> alive(page);
    // The list has read its store before the restore: what it shows after comes from the notices.
    ASSERT_TRUE(waitForDetachedWork(list.keptOpen));
    ASSERT_FALSE(list.showsRestored(page)) << "the records are there before the restore";
    restore();
    EXPECT_TRUE(waitUntil([&] { return alive && list.showsRestored(alive); }));
    EXPECT_TRUE(alive) << "the list is the one that was open, not a new one";
}

// The person's own way: with the Roles and Chat tabs open, Settings, "Backup & Restore", the archive
// picked, every item kept, "Restore" confirmed. The restart dialog asks for the restart as before,
// and the tabs below it show the restored records already.
TEST_F(RestoreIntoRunningAppTest, TheBackupPageRestoresIntoTheOpenTabsAndStillAsksForTheRestart) {
    auto picker = std::make_shared<FakeFilePicker>();
    pluginRegistry().add<FilePicker>(picker);
    auto* roles = qobject_cast<RoleListPage*>(world->showTab(HomeTabs::Roles));
    ChatListPage* chats = world->chatList();
    ASSERT_TRUE(roles && chats);
    ASSERT_FALSE(idsIn(roles->roles()).contains(QStringLiteral("r2")));

    auto* page = fromSettingsTile<BackupSettingsPage>(*world, pickText("备份与恢复", "Backup & Restore"), false);
    ASSERT_NE(page, nullptr);
    picker->next = {archive};
    AppWorld::click(page->findChild<QPushButton*>(QStringLiteral("selectBackupFileButton")));
    ASSERT_TRUE(waitUntil([page] { return page->state() == BackupSettingsPage::State::Preview; }));
    QPushButton* restoreButton = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        restoreButton = page->findChild<QPushButton*>(QStringLiteral("backupPreviewRestore"));
        return restoreButton && restoreButton->isVisible() && restoreButton->isEnabled();
    }));
    answerChoices({1});
    AppWorld::click(restoreButton);
    QDialog* restart = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            for (auto* d : w->findChildren<QDialog*>(QStringLiteral("restoreRestartDialog")))
                if (d->isVisible()) restart = d;
        return restart != nullptr;
    }));

    EXPECT_TRUE(waitUntil([&] { return idsIn(roles->roles()).contains(QStringLiteral("r2")); }));
    EXPECT_TRUE(waitUntil([&] { return chatListed(*chats, QStringLiteral("c2")); }));
    EXPECT_TRUE(restart->isVisible()) << "the restart is still asked for";
    // Let go without the restart button, which would start the application again.
    restart->accept();
    EXPECT_TRUE(waitForDetachedWork(1));
}

void PrintTo(const OpenList& list, std::ostream* out) { *out << list.name; }

INSTANTIATE_TEST_SUITE_P(Lists, RestoreIntoOpenListTest, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<OpenList>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorel::test
