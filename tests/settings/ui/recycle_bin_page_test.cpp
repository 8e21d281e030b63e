/*
 * Opens the recycle bin page over the bin service and checks restoring, deleting for good and
 * emptying, for conversations and roles. Most tests take the same path: entries are put in through
 * the service, the page loads them, the dialog answers are set, and the page's coroutine is run to
 * its end before rows, bin and toast are compared. The answers have to be set before the call,
 * since the wait returns only when the whole flow, dialogs included, is over. The last test reads
 * pixels instead.
 */
#include "support/chat_tab_fixture.h"

#include "core/ui/app_theme.h"
#include "settings/ui/recycle_bin_page.h"
#include "settings/ui/settings_routes.h"
#include "storage/recycle_bin_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/role_store.h"
#include "support/store_seeds.h"

#include <QTabWidget>
#include <QToolButton>

using namespace vorel;

namespace {

class RecycleBinPageTest : public test::ChatTabTest {
protected:
    // Fill the bin before calling this: the page is returned once its first load has ended, and
    // entries added later need loadDeletedItems. The page stays on the navigator until it is
    // popped.
    RecycleBinPage* openPage() {
        auto* page = new RecycleBinPage(env->stores().chats(), env->chat().chatList, env->stores().roles());
        nav->push(page, routes::kRecycleBin);
        EXPECT_TRUE(test::waitUntil([page] { return !page->isLoading(); }));
        return page;
    }
    // A conversation in the bin, as deleting it from the chat list leaves it.
    void binConversation(const QString& id, const QString& title) {
        QCoro::waitFor(RecycleBinService::instance().moveToRecycleBin(
            Json{{"id", toStd(id)},
                 {"title", toStd(title)},
                 {"messages",
                  Json::array({{{"role", "user"}, {"content", "kept"}, {"timestamp", "2024-05-01T10:00:00.000"}}})}}));
    }
    // Gives an empty string for an empty bin, so callers check the number of entries first.
    static QString firstFilePath(const Json& entries) {
        return entries.empty() ? QString() : jsonText(entries[0], "file_path");
    }
};

}  // namespace

TEST_F(RecycleBinPageTest, RestoringAConversationWithATakenIdAsksWhatToDo) {
    struct Case {
        const char* name;
        int answer;  // confirm, then: -1 closes the conflict dialog, 0 cancel, 1 replace, 2 keep both
        QStringList storedTitles;
        int entriesAfter;
    };
    // Each case starts with one entry in the bin. Replace takes it out and puts the stored
    // conversation in, so 1 - 1 + 1 leaves one; keep both only takes it out, which leaves none.
    // The expected titles are in sorted order.
    const Case cases[] = {
        {"cancel leaves both where they were", 0, {"Stored"}, 1},
        {"closing the question counts as cancel", -1, {"Stored"}, 1},
        {"replace moves the stored one into the bin", 1, {"Restored"}, 1},
        {"keep both gives the restored one a new id", 2, {"Restored", "Stored"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once for all four cases, so the bin and the rows are cleared by
        // hand; leftovers from one case would upset the counts of the next.
        QCoro::waitFor(RecycleBinService::instance().emptyRecycleBin());
        rows->chats.clear();
        rows->messages.clear();
        // Both conversations have the id "x", which brings up the conflict; the titles tell them
        // apart afterwards.
        addChat("x", "Stored", "2024-05-01T10:00:00.000");
        binConversation("x", "Restored");
        auto* page = openPage();
        ASSERT_EQ(page->deletedConversations().size(), 1u);
        // The path is noted before restoring, so the file can be checked whatever the page's list
        // holds by then.
        const QString entryPath = firstFilePath(page->deletedConversations());
        answerChoices({1, c.answer});  // "Restore Conversation", then the conflict question
        QCoro::waitFor(page->restoreConversation(page->deletedConversations()[0]));
        QStringList titles;
        for (const auto& [id, chat] : rows->chats) titles << jsonText(chat, "title");
        // Rows come in the order of their ids, and the id given by keep both is not known
        // beforehand, so the titles are sorted before comparing.
        titles.sort();
        EXPECT_EQ(titles, c.storedTitles);
        EXPECT_EQ(int(page->deletedConversations().size()), c.entriesAfter);
        if (c.answer <= 0) EXPECT_TRUE(QFile::exists(entryPath)) << "the entry stays as it was";
        if (c.answer == 1) {
            EXPECT_EQ(jsonText(page->deletedConversations()[0], "title"), "Stored");
            EXPECT_EQ(rows->liveMessages("x").size(), 1u) << "the restored messages came back";
        }
        if (c.answer == 2) EXPECT_TRUE(rows->chats.count("x"));
        // Takes this case's page off the navigator, so the next case opens its own above the same
        // base.
        nav->pop();
    }
}

TEST_F(RecycleBinPageTest, AFailingSaveLeavesTheEntryInTheBin) {
    binConversation("y", "Lost?");
    auto* page = openPage();
    // Set only after the page has loaded, so the failure strikes during the restore.
    rows->failOn = "saveChatMetaDataFromRecord";
    answerChoice(1);
    QCoro::waitFor(page->restoreConversation(page->deletedConversations()[0]));
    EXPECT_TRUE(toast().value_or("").startsWith("Restore failed: ")) << toast().value_or("").toStdString();
    rows->failOn.clear();
    // Asks the service and not the page, whose list could still show an entry that is gone from
    // the bin.
    const Json still = QCoro::waitFor(RecycleBinService::instance().getDeletedConversations());
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(jsonText(still[0], "title"), "Lost?");
}

TEST_F(RecycleBinPageTest, RestoresRolesDeletesForGoodAndEmpties) {
    AppStores& store = env->stores();
    // The stored role shares the id "r1" with the binned one, so restoring raises the conflict
    // that the second answer settles.
    test::storeRoles(store.roles(), Json::array({{{"id", "r1"}, {"name", "Existing"}}}));
    QCoro::waitFor(
        RecycleBinService::instance().moveRoleToRecycleBin(Json{{"id", "r1"}, {"name", "Binned"}, {"age", 7}}));
    binConversation("z", "Gone");
    auto* page = openPage();
    // isVisibleTo asks whether the action would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_TRUE(page->emptyAction()->isVisibleTo(page));

    answerChoices({1, 1});  // restore, then replace: the binned role takes the place
    QCoro::waitFor(page->restoreRole(page->deletedRoles()[0]));
    const Json roles = store.roles().getRoleConfigs();
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(jsonText(roles[0], "name"), "Binned");
    EXPECT_EQ(roles[0]["age"], "7") << "restored values come back as text";
    EXPECT_TRUE(page->deletedRoles().empty()) << "the replaced role is dropped, not binned";
    EXPECT_EQ(toast().value_or(""), "Data restored");

    answerChoice(1);
    QCoro::waitFor(page->deletePermanently(page->deletedConversations()[0], false));
    EXPECT_EQ(toast().value_or(""), "Conversation permanently deleted");
    EXPECT_TRUE(page->deletedConversations().empty());
    EXPECT_FALSE(page->emptyAction()->isVisibleTo(page)) << "an empty bin offers no empty action";

    binConversation("w", "Another");
    // The entry went in through the service while the page was open, so the list is loaded again
    // before it is checked.
    QCoro::waitFor(page->loadDeletedItems());
    answerChoice(0);  // cancel: nothing goes
    QCoro::waitFor(page->emptyRecycleBin());
    EXPECT_EQ(page->deletedConversations().size(), 1u);
    answerChoice(1);
    QCoro::waitFor(page->emptyRecycleBin());
    EXPECT_TRUE(page->deletedConversations().empty());
    EXPECT_EQ(toast().value_or(""), "Recycle bin emptied");
}

// In the dark theme the tabs' pane is as dark as the page around it, in both tabs.
TEST_F(RecycleBinPageTest, TheTabsPaneIsDarkInTheDarkTheme) {
    AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    root->resize(400, 800);
    binConversation("z", "Gone");
    auto* page = openPage();
    auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("recycleBinTabs"));
    ASSERT_NE(tabs, nullptr);
    // Only a conversation was binned, so the loop sees a tab with an entry as well as one without.
    for (int tab = 0; tab < tabs->count(); ++tab) {
        SCOPED_TRACE(tab);
        tabs->setCurrentIndex(tab);
        const QImage picture = tabs->grab().toImage();
        // Near the bottom of the pane, below any entry.
        const QPoint spot(picture.width() / 2, picture.height() - int(8 * picture.devicePixelRatio()));
        // The picture is measured in device pixels, so the 8 pixels up from the bottom become 16
        // at a ratio of 2. qGray runs from 0 to 255: a white pane gives 255 and fails, while a
        // grey of (32, 32, 32) gives 32 and passes.
        EXPECT_LT(qGray(picture.pixel(spot)), 90) << "a light pane";
    }
}
