// A person's whole way through the Story tab, in Chinese, against an OpenAI-compatible server over
// loopback: create a story from two roles, let the model write, reveal the lines, rewrite one and
// edit it, export the story through the save dialog and import it back as a second story. With
// VOREL_SCREENSHOT_DIR set, each step leaves a picture.
#include "core/ui/textarea_with_full_screen.h"
#include "plugins/desktop_share_sheet.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "story/story_session.h"
#include "story/ui/story_creation_page.h"
#include "story/ui/story_detail_page.h"
#include "story/ui/story_duplicate_dialog.h"
#include "story/ui/story_foot_button.h"
#include "story/ui/story_generation_dialogs.h"
#include "story/ui/story_list_page.h"
#include "story/ui/story_page.h"
#include "story/ui/story_screens_fixture.h"
#include "story/ui/story_talk_list.h"
#include "story/ui/story_talk_row.h"
#include "support/store_seeds.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Drives the whole Story tab through its widgets, with a scripted model server and a fake file
// selector in place of the outside world. The single test runs as one chain: each step uses the
// story, page or file that the step before it left behind, so an early failure stops the rest with
// ASSERT. Model answers are queued in replies before the click that asks for them, and each
// request body is kept in prompts. File dialogs are answered the same way, by setting the
// selector's answer first. Since the pages work asynchronously, steps wait for a visible result
// before going on.
class StoryEndToEndTest : public StoryScreensTest {
protected:
    void SetUp() override {
        StoryScreensTest::SetUp();
        useLanguage("zh");
        selector = std::make_shared<FakeFileSelector>();
        pluginRegistry().add<FileSelector>(selector);
        // The share sheet gets the same selector that is registered above, so the saveAnswer set
        // later in the test also decides where a shared story is written.
        pluginRegistry().add<ShareSheet>(std::make_shared<DesktopShareSheet>(selector.get()));
        pluginRegistry().add<UrlLauncher>(std::make_shared<FakeUrlLauncher>());
        server.setHandler([this](const LoopbackHttpServer::Request& request) {
            if (!request.path().endsWith("/chat/completions")) return LoopbackHttpServer::Response::text("", 404);
            prompts << QString::fromUtf8(request.body);
            // Replies are used up in order, one for each completion request. When the queue is
            // empty a stock line for 林夏 is sent, so an unplanned request still gets a well-formed
            // answer and shows up as wrong text.
            return completion(replies.isEmpty() ? QStringLiteral("林夏: ……") : replies.takeFirst());
        });
        useServer(server);
        const QString lin = avatar(QStringLiteral("lin.png"), QColor(0xC6, 0x28, 0x28));
        const QString mei = avatar(QStringLiteral("mei.png"), QColor(0x15, 0x65, 0xC0));
        test::storeRoles(storage().roles(), Json::parse(QStringLiteral(R"([
            {"id":"lin","name":"林夏","avatar":"file://%1","desp":"沉默的剑客","personality":"冷静"},
            {"id":"mei","name":"阿梅","avatar":"file://%2","desp":"山中的医者"}])")
                                                            .arg(lin, mei)
                                                            .toStdString()));
    }

    QString avatar(const QString& name, QColor color) {
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(color);
        const QString path = env->documentsPath() + QLatin1Char('/') + name;
        image.save(path, "PNG");
        return path;
    }

    template <typename T>
    T* current() {
        // Gives null while another kind of page is on top. Waits therefore test the pointer first
        // and call isLoaded or session after it.
        return qobject_cast<T*>(nav->currentPage());
    }

    std::shared_ptr<FakeFileSelector> selector;
    LoopbackHttpServer server;
    QStringList replies;
    QStringList prompts;
};

TEST_F(StoryEndToEndTest, CreateWriteRevealRewriteEditExportAndImportBack) {
    auto* tab = new StoryPage(wiring());
    nav->push(tab, QStringLiteral("/story_tab"));
    StoryListPage* list = tab->listPage();
    ASSERT_TRUE(waitUntil([list] { return list->isLoaded(); }));
    shot(QStringLiteral("e2e_01_empty_list"));

    // Create: title, description, two roles ticked (阿梅 first, so she is the main character).
    click(list->findChild<QToolButton*>(QStringLiteral("storyAddButton")));
    click(waitForVisible<QPushButton>(QStringLiteral("storyAddCreate")));
    ASSERT_TRUE(waitUntil([&] { return current<StoryCreationPage>() && current<StoryCreationPage>()->isLoaded(); }));
    StoryCreationPage* creation = current<StoryCreationPage>();
    creation->findChild<QLineEdit*>(QStringLiteral("storyTitleField"))->setText(QStringLiteral("雨夜客栈"));
    creation->findChild<QPlainTextEdit*>(QStringLiteral("storyDescriptionField"))
        ->setPlainText(QStringLiteral("两个陌生人在雨夜的客栈相遇。"));
    // The returned task is held while the test works the dialog, and is awaited further down once
    // the confirm button has been clicked. Awaiting it here would block before anything could be
    // ticked.
    auto choosing = creation->showRoleSelectionDialog();
    QDialog* roles = waitForVisible<QDialog>(QStringLiteral("storyRoleSelectionDialog"));
    ASSERT_TRUE(roles);
    // The outer loop runs over the ids, so the roles are ticked in this order whatever order the
    // rows have in the dialog. Swapping the loops would leave the choice of main character to the
    // row order.
    for (const char* id : {"mei", "lin"})
        for (QWidget* row : roles->findChildren<QWidget*>())
            if (row->property("roleId").toString() == QLatin1String(id)) row->findChild<QCheckBox*>()->click();
    shot(QStringLiteral("e2e_02_choose_roles"));
    click(roles->findChild<QPushButton*>(QStringLiteral("storyRoleSelectionConfirm")));
    QCoro::waitFor(std::move(choosing));
    shot(QStringLiteral("e2e_03_creation"));
    click(creation->findChild<QPushButton*>(QStringLiteral("storyCreateButton")));
    // Both halves are needed: the creation page has to be gone and the list has to have picked up
    // the stored story, which stories()[0] relies on below.
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == tab && list->stories().size() == 1; }));
    EXPECT_EQ(toast(), QStringLiteral("故事创建成功"));
    shot(QStringLiteral("e2e_04_list"));

    // Read: a new story is at its end; the button asks the model for more.
    const QString id = jsonText(list->stories()[0], "id");
    list->openStory(id);
    ASSERT_TRUE(
        waitUntil([&] { return current<StoryDetailPage>() && current<StoryDetailPage>()->session().hasAIService(); }));
    StoryDetailPage* reader = current<StoryDetailPage>();
    EXPECT_EQ(reader->footButton()->label(), QStringLiteral("✦ 续写 ✦"));
    // Four lines in one reply: three spoken by the two roles and one narrated line marked with
    // brackets. They must come out as four talks, and the line at index 2, 林夏's short answer, is
    // the one changed later.
    replies << QStringLiteral(
        "阿梅: 这么大的雨，你也来投宿？\n[旁白] 窗外雷声滚过。\n林夏: 嗯。\n阿梅: 坐吧，茶还热着。");
    click(reader->footButton());
    ASSERT_TRUE(waitUntil([&] { return !reader->session().isBusy() && reader->session().talks().size() == 4; }));
    // New lines are not shown all at once: of the four, one is revealed now. Each further click
    // reveals more until readIndex reaches 4, and then the button offers to continue writing
    // again.
    EXPECT_EQ(reader->footButton()->counter(), QStringLiteral("1/4"));
    while (reader->session().readIndex() < 4) click(reader->footButton());
    EXPECT_EQ(reader->footButton()->label(), QStringLiteral("✦ 续写 ✦"));
    settle();
    shot(QStringLiteral("e2e_05_reader"));

    // Rewrite the third line alone, from its menu.
    reader->talkList()->layoutRows();
    // Rows are looked up by an index that starts at 0, so 2 is the third line. The rows are laid
    // out first, so that the lookup has a row to return.
    StoryTalkRow* third = reader->talkList()->rowOfLine(2);
    ASSERT_TRUE(third);
    click(third);
    settle();
    shot(QStringLiteral("e2e_06_line_menu"));
    click(third->menu()->findChild<QPushButton*>(QStringLiteral("storyMenuRewriteSingle")));
    auto* single = waitForVisible<StoryRewriteSingleDialog>();
    ASSERT_TRUE(single);
    single->findChild<TextareaWithFullScreen*>(QStringLiteral("storyRequirementField"))
        ->setText(QStringLiteral("更冷淡一些"));
    shot(QStringLiteral("e2e_07_rewrite_dialog"));
    // Queued before the confirm click, since that click sends the request. Queued later, the stock
    // reply could be served instead.
    replies << QStringLiteral("林夏: 不必。");
    click(single->findChild<QPushButton*>(QStringLiteral("storyDialogConfirm")));
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("重写成功"); }));
    // The requirement typed into the dialog must reach the model, so it is looked for in the body
    // of the latest request.
    EXPECT_TRUE(prompts.last().contains(QStringLiteral("更冷淡一些")));
    // The role name before the colon is split off, so "林夏: 不必。" is kept as "不必。" in the same place
    // of the list.
    EXPECT_EQ(jsonText(reader->session().talks()[2], "text"), QStringLiteral("不必。"));

    // Edit it by swiping it to the left.
    reader->talkList()->layoutRows();
    // The negative distance makes this a swipe to the left.
    swipe(reader->talkList()->rowOfLine(2), -150);
    auto* field = waitForVisible<TextareaWithFullScreen>(QStringLiteral("storyEditTalkField"));
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("不必了，我站着就好。"));
    shot(QStringLiteral("e2e_08_edit"));
    click(field->window()->findChild<QPushButton*>(QStringLiteral("storyEditTalkSave")));
    // Waits on the stored story and not on the session, so the edit has to have been written out.
    // The export and the comparison at the end build on this text.
    ASSERT_TRUE(waitUntil(
        [&] { return jsonText(storedStory(id)["talks"][2], "text") == QStringLiteral("不必了，我站着就好。"); }));
    settle();
    shot(QStringLiteral("e2e_09_after_edit"));

    // Export through the page menu's "分享故事" and the save dialog.
    const QString exported = env->root() + QStringLiteral("/exported.json");
    // Must be set before the share action runs, because the save dialog takes its answer from
    // here.
    selector->saveAnswer = exported;
    reader->showPageMenu();
    auto* menu = waitForVisible<QMenu>(QStringLiteral("storyReaderPageMenu"));
    ASSERT_TRUE(menu);
    shot(QStringLiteral("e2e_10_page_menu"));
    QAction* share = nullptr;
    // The entry is found by its data and not by its text, so the lookup does not depend on the
    // language.
    for (QAction* a : menu->actions())
        if (a->data().toString() == QLatin1String("share")) share = a;
    ASSERT_TRUE(share);
    // Triggering an action from code does not close the menu it belongs to, so the menu is hidden
    // by hand first.
    menu->hide();
    share->trigger();
    // The message says where the save dialog put the file.
    ASSERT_TRUE(waitUntil([&] {
        // The file and the message are awaited together, as the file may exist before the message
        // appears. The path is compared with native separators, the form a person sees on their
        // platform.
        return QFile::exists(exported) &&
               toast() == QStringLiteral("故事已成功导出: ") + QDir::toNativeSeparators(exported);
    })) << toast().toStdString();

    // Back in the list, import the exported file: the same id asks, "创建新故事" keeps both.
    nav->pop();
    ASSERT_TRUE(waitUntil([&] { return nav->currentPage() == tab; }));
    selector->openAnswer = exported;
    list->showAddMenu();
    click(waitForVisible<QPushButton>(QStringLiteral("storyAddImport")));
    auto* duplicate = waitForVisible<StoryDuplicateDialog>();
    ASSERT_TRUE(duplicate);
    shot(QStringLiteral("e2e_11_duplicate"));
    click(duplicate->findChild<QPushButton*>(QStringLiteral("duplicateKeepBoth")));
    // The list follows the store's notice, which can come before the import's own message.
    ASSERT_TRUE(waitUntil([&] {
        return list->stories().size() == 2 && toast() == QStringLiteral("故事已导入为新故事");
    })) << list->stories().size()
        << " " << toast().toStdString();
    QStringList ids = storedIds();
    // Taking out the original id must leave exactly one, which shows that the copy was stored
    // under an id of its own.
    ids.removeAll(id);
    ASSERT_EQ(ids.size(), 1);
    const Json copy = storedStory(ids.first());
    // All talks are compared at once, so the rewritten and edited third line must survive the way
    // out to the file and back. The first role is still 阿梅, so the order of the cast is kept too.
    EXPECT_EQ(copy["talks"], storedStory(id)["talks"]);
    EXPECT_EQ(jsonText(copy["roles"][0], "name"), QStringLiteral("阿梅"));
    settle();
    shot(QStringLiteral("e2e_12_list_after_import"));
}

}  // namespace
