// The archived topics of a chat: the list, deleting, retitling, clearing and loading one back into
// the open chat page.
#include "chat/ui/chat_history_page.h"
#include "chat/ui/chat_history_viewer_page.h"
#include "chat/ui/history/history_fixture.h"
#include "chat/ui/page_app_bar.h"
#include "chat/ui/views/bubble_frame.h"
#include "chat/ui/views/chat_message_list.h"
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"

#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace vorel;
using namespace vorel::test;

namespace {

// The same id is written out in the folder names and in the chat_id of the snapshots below, so all
// of them have to change together.
const QString kTopicChat = QStringLiteral("topics");

// One file per topic, named after its id. writeSnapshots builds the same path, and the checks for
// deleted or kept files depend on the two agreeing.
QString snapshotPath(const QString& documents, const QString& id) {
    return documents + QStringLiteral("/chats/topics/history/") + id + QStringLiteral(".json");
}

// The texts of a row: its title and its subtitle.
std::pair<QString, QString> rowTexts(QWidget* row) {
    // A label that is not found reads as an empty string.
    const auto title = row->findChild<QLabel*>(QStringLiteral("chatHistoryRowTitle"));
    const auto subtitle = row->findChild<QLabel*>(QStringLiteral("chatHistoryRowSubtitle"));
    return {title ? title->text() : QString(), subtitle ? subtitle->text() : QString()};
}

}  // namespace

// Adds the stored topics and the way to open their page to the shared history fixture. Snapshots
// are written before the page is opened, so that its first load finds them.
class ChatHistoryPageTest : public HistoryPagesTest {
protected:
    // Snapshot files as older builds and this one write them, newest last.
    QStringList writeSnapshots() {
        const QString dir = env->documentsPath() + QStringLiteral("/chats/topics/history");
        QDir().mkpath(dir);
        // The three cover the cases of the list: 1000 has neither title nor message_count, 2000
        // has both, and 3000 has a title that is present but empty.
        const Json files[] = {
            {{"id", "1000"},
             {"chat_id", "topics"},
             {"created_at", "2024-05-01T09:30:00.000"},
             {"messages", Json::array({{{"role", "user"}, {"content", "old"}}})}},
            {{"id", "2000"},
             {"chat_id", "topics"},
             {"title", "Trip"},
             {"created_at", "2024-05-02T18:05:00.000"},
             {"message_count", 2},
             {"messages", Json::array()}},
            {{"id", "3000"},
             {"chat_id", "topics"},
             {"title", ""},
             {"created_at", "2024-05-03T08:00:00.000"},
             {"message_count", 0},
             {"messages", Json::array()}},
        };
        QStringList ids;
        for (const Json& f : files) {
            // The file is closed and flushed when out goes out of scope at the end of each round,
            // before any page reads it.
            QFile out(dir + QLatin1Char('/') + jsonText(f, "id") + QStringLiteral(".json"));
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(dumpCompact(f).toUtf8());
            ids << jsonText(f, "id");
        }
        return ids;
    }
    ChatHistoryPage* openHistory() {
        auto* page = pushRoute<ChatHistoryPage>(routes::kChatHistory, {{routes::args::kChatId, kTopicChat}});
        EXPECT_TRUE(page);
        // Returns after the first load, so callers can read histories() and the rows at once.
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        return page;
    }
};

TEST_F(ChatHistoryPageTest, TopicsAreListedNewestFirstWithTheirFallbacks) {
    writeSnapshots();
    ChatHistoryPage* page = openHistory();
    EXPECT_EQ(page->appBar()->titleLabel()->text(), "聊天记录");
    EXPECT_TRUE(page->clearAllButton()->isVisible());
    struct Row {
        const char* id;
        const char* title;
        const char* subtitle;
    };
    // The files were written oldest first, so this order comes from the page. A missing title
    // becomes "历史记录" while a stored empty one stays empty, and a missing count leaves nothing
    // after the dot.
    const Row rows[] = {
        {"3000", "", "2024-05-03 08:00 · 消息数: 0"},
        {"2000", "Trip", "2024-05-02 18:05 · 消息数: 2"},
        {"1000", "历史记录", "2024-05-01 09:30 · "},
    };
    // Stops the test on a wrong number of topics, since the loop below indexes three of them.
    ASSERT_EQ(page->histories().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(jsonText(page->histories()[i], "id"), rows[i].id);
        QWidget* row = page->rowOf(QString::fromLatin1(rows[i].id));
        ASSERT_TRUE(row);
        EXPECT_EQ(rowTexts(row), std::make_pair(QString::fromUtf8(rows[i].title), QString::fromUtf8(rows[i].subtitle)));
    }
}

TEST_F(ChatHistoryPageTest, ClearingAllTakesExactlyTheWordClean) {
    const QStringList ids = writeSnapshots();
    ChatHistoryPage* page = openHistory();
    QStringList warnings;
    // Registered before the click that opens the dialog. Each wrong word must leave the dialog
    // open, so one dialog serves all three attempts and then the right word.
    whenDialog<ConfirmWordDialog>([&warnings](ConfirmWordDialog* d) {
        for (const char* word : {"Clean", " clean", "clean "}) {
            d->field()->setText(QString::fromLatin1(word));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
            warnings << d->errorText();
            EXPECT_TRUE(d->isVisible()) << word;
        }
        d->field()->setText(QStringLiteral("clean"));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
    });
    QTest::mouseClick(page->clearAllButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading() && page->histories().empty(); }));
    // Three equal warnings, one for each refused word: a capital letter, a blank in front and a
    // blank behind.
    EXPECT_EQ(warnings, QStringList(3, "输入的确认词不正确"));
    EXPECT_EQ(toast(), "所有历史记录已清空");
    EXPECT_FALSE(page->clearAllButton()->isVisible());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("chatHistoryEmpty"))->isVisible());
    // An empty list on screen is not enough, the snapshot files have to be gone from the disk too.
    for (const QString& id : ids) EXPECT_FALSE(QFile::exists(snapshotPath(env->documentsPath(), id)));
}

TEST_F(ChatHistoryPageTest, SwipesDeleteAndRetitleAfterAsking) {
    writeSnapshots();
    ChatHistoryPage* page = openHistory();

    // To the right, cancelled: the row comes back and the file stays.
    answerChoices({0});
    drag(page->rowOf(QStringLiteral("2000")), 120);
    // A cancelled deletion changes nothing in the list that could be waited for, so the test waits
    // for the background work and the layout to settle before it looks at the row.
    ASSERT_TRUE(waitForDetachedWork());
    ASSERT_TRUE(waitForLaidOut(page));
    ASSERT_TRUE(page->rowOf(QStringLiteral("2000")));
    EXPECT_TRUE(page->rowOf(QStringLiteral("2000"))->isVisible());
    EXPECT_TRUE(QFile::exists(snapshotPath(env->documentsPath(), QStringLiteral("2000"))));

    // To the right, confirmed: gone, with the toast.
    answerChoices({1});
    drag(page->rowOf(QStringLiteral("2000")), 120);
    // Three topics less the deleted one leaves two.
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading() && page->histories().size() == 2; }));
    EXPECT_FALSE(QFile::exists(snapshotPath(env->documentsPath(), QStringLiteral("2000"))));
    EXPECT_EQ(toast(), "历史记录已删除");

    // To the left: the title as typed, an empty one too, is stored; the row stays where it was.
    whenDialog<QDialog>([](QDialog* d) {
        // The handler is registered for any QDialog, so it picks out the title dialog by its
        // object name and leaves others alone.
        if (d->objectName() != QLatin1String("chatHistoryTitleDialog")) return;
        auto* field = d->findChild<TextareaWithFullScreen*>(QStringLiteral("chatHistoryTitleField"));
        EXPECT_EQ(field->text(), "") << "a topic without a title starts from an empty field";
        field->setText(QString());
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("chatHistoryTitleSave")), Qt::LeftButton);
    });
    drag(page->rowOf(QStringLiteral("1000")), -120);
    // Snapshot 1000 was written without a title key, so this text can appear in its file only once
    // the empty title has been saved.
    ASSERT_TRUE(waitUntil([this] {
        QFile f(snapshotPath(env->documentsPath(), QStringLiteral("1000")));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"title\":\"\"");
    }));
    // The list reloads after the write: wait for the reloaded row, not the one shown before.
    EXPECT_TRUE(waitUntil([page] {
        // Before the reload the row shows the fallback "历史记录"; an empty title therefore proves
        // that the new row is there. rowOf is checked first because the row may be missing while
        // the list is rebuilt.
        return !page->isLoading() && page->rowOf(QStringLiteral("1000")) &&
               rowTexts(page->rowOf(QStringLiteral("1000"))).first.isEmpty();
    }));
}

TEST_F(ChatHistoryPageTest, TheViewerShowsEveryMessageAndCopiesOnTap) {
    // The snapshot travels to the viewer as JSON text in the route's arguments, so no file is
    // written for it.
    const Json snapshot = {{"id", "42"},
                           {"created_at", "2024-05-01T09:30:00.000"},
                           {"messages", Json::array({{{"role", "system"}, {"content", "rules"}},
                                                     {{"role", "user"}, {"content", "<Continue the Chat/>"}},
                                                     {{"role", "assistant"}, {"content", "**bold** reply"}}})}};
    auto* viewer = pushRoute<ChatHistoryViewerPage>(routes::kChatHistoryViewer,
                                                    {{routes::args::kSnapshot, dumpCompact(snapshot)}});
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->appBar()->titleLabel()->text(), "历史聊天记录");
    // The system message and the "<Continue the Chat/>" message get an item as well; nothing is
    // filtered out of the archive.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(viewer->messageItem(i)) << i;
    auto* bubble = viewer->messageItem(2)->findChild<BubbleFrame*>();
    ASSERT_TRUE(bubble);
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(4, 4));
    // The copy is the stored Markdown with its asterisks, not the text as rendered.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "**bold** reply");
    EXPECT_EQ(toast(), "已复制到剪贴板");
}
