// The share preview: paging, marks, the long picture and the text share.
#include "chat/ui/screenshot_preview_page.h"
#include "chat/ui/history/history_fixture.h"
#include "storage/message_manager.h"
#include "storage/message_manager_registry.h"

#include <sys/stat.h>
#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

const QString kShareChat = QStringLiteral("share");

// A capture facility that never produces anything.
class BrokenScreenshot : public ScrollingScreenshot {
public:
    // Both entry points fail by what they return, a null image and a null strips pointer, and
    // neither throws. The page therefore has to test the returned value to notice the failure.
    QImage capture(QWidget*, double) override { return {}; }
    std::unique_ptr<Strips> captureStrips(QWidget*, double, int) override { return nullptr; }
};

// The real capture that also keeps a whole render of the same view as the strips begin.
class WholeToo : public WidgetScrollingScreenshot {
public:
    std::unique_ptr<Strips> captureStrips(QWidget* view, double ratio, int rows) override {
        // The strips are begun first and the whole render is taken before returning, while the
        // view is still laid out for the capture. A render taken after the page leaves that mode
        // would show different content.
        auto strips = WidgetScrollingScreenshot::captureStrips(view, ratio, rows);
        whole = capture(view, ratio);
        return strips;
    }
    QImage whole;
};

// The real capture that lets a test look at the page as the capture begins.
class LookedAtCapture : public WidgetScrollingScreenshot {
public:
    std::unique_ptr<Strips> captureStrips(QWidget* view, double ratio, int rows) override {
        ++captures;
        // The hook runs before the real capture starts, so it sees the page exactly as the capture
        // finds it. An unset hook is skipped, because calling an empty std::function throws.
        if (atStart) atStart();
        return WidgetScrollingScreenshot::captureStrips(view, ratio, rows);
    }
    std::function<void()> atStart;
    int captures = 0;
};

// Stores a task's answer where the caller can read it after driving the coroutine. The target is
// written once the task completes, so it must outlive the coroutine, and it keeps its old value if
// the task never ends.
QCoro::Task<void> into(QString* out, QCoro::Task<QString> task) { *out = co_await std::move(task); }

// The size a PNG file's header gives.
QSize pngSize(const QString& path) { return QImageReader(path, "png").size(); }

}  // namespace

class ScreenshotPreviewPageTest : public HistoryPagesTest {
protected:
    // Pushes a preview of the share chat and waits until its first page has loaded, so tests can
    // read messages and marks at once. The page size sets how many messages one page spans, and
    // paging tests pass a small one.
    ScreenshotPreviewPage* openPreview(int pageSize = 100) {
        auto* page = new ScreenshotPreviewPage(
            env->messages(), env->stores().chats(), env->stores().roles(),
            ScreenshotPreviewPage::Args{kShareChat, std::nullopt, pageSize, 16, Json::object()});
        navigator->push(page);
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        return page;
    }
    // Finds the mark button inside the row of a message, by its index on the current page. A
    // missing row gives null instead of a crash here, but callers that use the button directly
    // rely on the row being there.
    static QAbstractButton* markOf(ScreenshotPreviewPage* page, int index) {
        QWidget* row = page->messageRow(index);
        return row ? row->findChild<QAbstractButton*>(QStringLiteral("markButton")) : nullptr;
    }
};

TEST_F(ScreenshotPreviewPageTest, AnEmptyChatIsOnePageWithNothingMarked) {
    chatWith(kShareChat, 0);
    ScreenshotPreviewPage* page = openPreview();
    // An empty chat still counts as one page, which keeps the label at "1/1" rather than "1/0",
    // and with a single page neither direction can be taken.
    EXPECT_EQ(page->maxPage(), 1);
    EXPECT_EQ(page->pageLabel()->text(), "1/1");
    EXPECT_EQ(page->selectionLine()->text(), "已选择 0/0 条消息，点右上角图标导出");
    EXPECT_FALSE(page->newerButton()->isEnabled());
    EXPECT_FALSE(page->olderButton()->isEnabled());
    // The title falls back to the assistant's name; the circle shows its initial.
    EXPECT_EQ(page->headerTitle()->text(), "在 VOrel 和 助手 的对话");
}

TEST_F(ScreenshotPreviewPageTest, PagesCountBackFromTheNewest) {
    chatWith(kShareChat, 26);
    ScreenshotPreviewPage* page = openPreview(25);
    EXPECT_EQ(page->totalMessageCount(), 26);
    EXPECT_EQ(page->pageLabel()->text(), "1/2");
    // With 26 messages and 25 to a page, the first page holds the newest ones, m2 to m26, and m1
    // is left alone on the second.
    EXPECT_EQ(contents(page->displayMessages()).front(), "m2");
    // The ten newest messages start out marked. On a page of 25 these are indexes 15 to 24, so the
    // last one is marked and index 14 is the first below the limit.
    EXPECT_EQ(page->markedCount(), 10);
    EXPECT_TRUE(page->selectedMessages().back());
    EXPECT_FALSE(page->selectedMessages()[14]);
    const auto newest = contents(page->displayMessages());

    QTest::mouseClick(page->olderButton(), Qt::LeftButton);
    // The current page counts from 0 while the label counts from 1, so page 1 reads "2/2". Both
    // conditions are needed: the loading flag alone could be false before the turn to the older
    // page has begun.
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading() && page->currentPage() == 1; }));
    EXPECT_EQ(page->pageLabel()->text(), "2/2");
    EXPECT_EQ(contents(page->displayMessages()), std::vector<std::string>{"m1"});
    // The default marking adapts to a short page: with one message there is one mark, not ten.
    EXPECT_EQ(page->markedCount(), 1);
    EXPECT_FALSE(page->olderButton()->isEnabled());

    QTest::mouseClick(page->newerButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading() && page->currentPage() == 0; }));
    // Going back has to give the same messages as before, even though more of the chat has been
    // read in the meantime.
    EXPECT_EQ(contents(page->displayMessages()), newest);
    // The chat's shared window reaches back as far as the preview read.
    EXPECT_GE(env->messages().instance(kShareChat)->messages().size(), 26u);
}

TEST_F(ScreenshotPreviewPageTest, AtMostAHundredMarks) {
    chatWith(kShareChat, 150);
    ScreenshotPreviewPage* page = openPreview(150);
    ASSERT_EQ(page->displayMessages().size(), 150u);
    page->selectAllMessages();
    EXPECT_EQ(page->markedCount(), 100);
    // Marking everything fills from the oldest end: of 150 messages, indexes 0 to 99 get a mark
    // and 100 to 149 stay without. The default marking works from the newest end instead.
    EXPECT_TRUE(page->selectedMessages()[99]);
    EXPECT_FALSE(page->selectedMessages()[100]) << "the oldest hundred are marked";

    // The 101st mark is refused; unmarking one lets another in.
    ASSERT_TRUE(waitForLaidOut(page));  // as the page is before a person clicks
    QTest::mouseClick(markOf(page, 120), Qt::LeftButton);
    EXPECT_EQ(toast(), "最多只能选择100条消息");
    EXPECT_FALSE(page->selectedMessages()[120]);
    // A checkable button flips by itself when clicked, so a refused mark must also be taken back
    // on the button, or it would disagree with the page's selection.
    EXPECT_FALSE(markOf(page, 120)->isChecked());
    // Unmarking index 3 brings the count from 100 to 99, and marking index 120 then brings it back
    // to 100, which the limit still allows.
    QTest::mouseClick(markOf(page, 3), Qt::LeftButton);
    QTest::mouseClick(markOf(page, 120), Qt::LeftButton);
    EXPECT_TRUE(page->selectedMessages()[120]);
    EXPECT_EQ(page->markedCount(), 100);
    EXPECT_EQ(page->selectionLine()->text(), "已选择 100/150 条消息，点右上角图标导出");

    page->deselectAllMessages();
    EXPECT_EQ(page->markedCount(), 0);
}

TEST_F(ScreenshotPreviewPageTest, BackgroundsCycleThroughTheFourteenTextures) {
    chatWith(kShareChat, 1);
    ScreenshotPreviewPage* page = openPreview();
    // The starting texture is not fixed, so the test checks its range and then steps forward until
    // it reaches 14. The next step must wrap to 1, since the numbering has no 0.
    const int start = page->backgroundIndex();
    EXPECT_GE(start, 1);
    EXPECT_LE(start, 14);
    while (page->backgroundIndex() != 14) page->switchToNextBackground();
    page->switchToNextBackground();
    EXPECT_EQ(page->backgroundIndex(), 1);
    // The textures are read from the compiled-in resources by number, so a gap between 1 and 14
    // would leave one step of the cycle without a picture.
    for (int i = 1; i <= 14; ++i) EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/bg.texture%1.jpg").arg(i))) << i;
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/logo.white.png")));
}

TEST_F(ScreenshotPreviewPageTest, TheLongPictureHoldsTheMarkedMessagesAtThreeTimesTheirSize) {
    store(record(kShareChat));
    // Every third message is long: indexes divisible by 3 carry 700 filler letters and the others
    // 40. Users write "u" and assistants "a", so rows differ in both height and side.
    Json list = Json::array();
    for (int i = 0; i < 30; ++i)
        list.push_back(
            {{"role", i % 2 ? "assistant" : "user"},
             {"content",
              "Message " + std::to_string(i) + ": " + std::string(i % 3 ? 40 : 700, i % 2 ? 'a' : 'u') + " end."},
             {"timestamp",
              QDateTime(QDate(2024, 5, 1), QTime(8, 0)).addSecs(i).toString(Qt::ISODateWithMs).toStdString()}});
    QCoro::waitFor(env->stores().chats().saveChatMessages(kShareChat, list));
    ScreenshotPreviewPage* page = openPreview();
    // With no mark left, the screenshot must stop before it enters capture mode or writes a file;
    // the toast, the flag and the empty path show this.
    page->deselectAllMessages();
    drive(page->takeScreenshot());
    EXPECT_EQ(toast(), "请至少选择一条消息");
    EXPECT_FALSE(page->isCapturing());
    EXPECT_TRUE(page->lastScreenshotPath().isEmpty());

    // All three indexes are divisible by 3, so the marked messages are long ones. Together they
    // must be taller than the viewport for the height check further down to mean anything.
    for (int i : {3, 12, 27}) page->setMarked(i, true);
    // The test keeps its own share of the capture object after registering it, so that it can read
    // the call count once the screenshot is done.
    auto capture = std::make_shared<LookedAtCapture>();
    capture->atStart = [page] {
        // While the capture mode shows: no marks, no selection line, the unmarked messages gone.
        EXPECT_TRUE(page->isCapturing());
        EXPECT_FALSE(page->shareButton()->isVisible());
        EXPECT_FALSE(page->selectionLine()->isVisible());
        // Row 2 is unmarked and row 3 is marked, so these neighbours show that hiding goes by mark
        // and not by position.
        EXPECT_FALSE(page->messageRow(2)->isVisible());
        EXPECT_TRUE(page->messageRow(3)->isVisible());
    };
    pluginRegistry().add<ScrollingScreenshot>(capture);
    drive(page->takeScreenshot());
    EXPECT_EQ(capture->captures, 1);
    const QString path = page->lastScreenshotPath();
    ASSERT_FALSE(path.isEmpty()) << toast().toStdString();
    EXPECT_EQ(QFileInfo(path).fileName().left(18), "vorel_screenshot_1");
    EXPECT_TRUE(path.startsWith(env->temporaryPath()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must let just the owner
    // read and write the shared picture.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QSize size = pngSize(path);
    ASSERT_TRUE(waitForLaidOut(page));  // the unmarked messages are back
    // The region is measured after the capture, with all messages shown again. Its width is
    // unchanged by hiding rows, so three times that width must match the picture exactly, while
    // its full height is just an upper bound.
    EXPECT_EQ(size.width(), page->captureRegion()->width() * 3);
    EXPECT_GT(size.height(), page->scrollArea()->viewport()->height() * 3) << "the whole content, not what shows";
    EXPECT_LT(size.height(), page->captureRegion()->height() * 3) << "the unmarked messages took no room";
    EXPECT_EQ(share->sharedFiles, QStringList{path});
    EXPECT_EQ(toast(), "截图已保存并分享");
    EXPECT_FALSE(page->isCapturing());
    EXPECT_FALSE(page->isSharing());
    // The three marks survive the capture, so the user can share the same selection again.
    EXPECT_EQ(page->markedCount(), 3);
}

TEST_F(ScreenshotPreviewPageTest, StripsGiveThePixelsOfAWholeRender) {
    chatWith(kShareChat, 6);
    ScreenshotPreviewPage* page = openPreview();
    page->selectAllMessages();
    auto shot = std::make_shared<WholeToo>();
    pluginRegistry().add<ScrollingScreenshot>(shot);
    const QString path = env->temporaryPath() + QStringLiteral("/strips.png");
    // The variable starts with a text that differs from the expected result, so a task that never
    // finishes fails the check instead of passing by accident.
    QString failure = QStringLiteral("not run");
    drive(into(&failure, page->renderRegionTo(path)));
    ASSERT_EQ(failure, QString());
    QImage streamed(path);
    const QImage whole = shot->whole;
    // Sizes are compared first, because a missing or short last strip then shows up as a plain
    // difference in height.
    ASSERT_EQ(streamed.size(), whole.size());
    // QImage treats images of different formats as unequal even when their pixels agree, and a
    // decoded PNG need not have the format of the direct render. Both are brought to one format
    // first.
    EXPECT_EQ(streamed.convertToFormat(QImage::Format_ARGB32), whole.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ScreenshotPreviewPageTest, AFailedCaptureLeavesCaptureModeWithTheMarks) {
    chatWith(kShareChat, 5);
    ScreenshotPreviewPage* page = openPreview();
    pluginRegistry().add<ScrollingScreenshot>(std::make_shared<BrokenScreenshot>());
    // A copy of the marks is taken before the attempt, so the later comparison covers each message
    // and not just the count.
    const std::vector<bool> marks = page->selectedMessages();
    drive(page->takeScreenshot());
    EXPECT_EQ(toast(), "截图失败");
    EXPECT_FALSE(page->isCapturing());
    EXPECT_FALSE(page->isSharing());
    EXPECT_EQ(page->selectedMessages(), marks);
    EXPECT_TRUE(page->shareButton()->isVisible());
    // No file may reach the share sheet when the capture gave nothing.
    EXPECT_EQ(share->fileCalls, 0);
}

TEST_F(ScreenshotPreviewPageTest, TheTextShareSpellsOutTheConversation) {
    // The role and the mask both have names, and the text uses both: R for the assistant, in the
    // title and before its replies, and M for the user.
    store(record(kShareChat, {{"role", {{"id", "r1"}, {"name", "R"}}}, {"mask", {{"id", "m1"}, {"name", "M"}}}}));
    QCoro::waitFor(env->stores().chats().saveChatMessages(
        kShareChat,
        Json::array({{{"role", "user"}, {"content", "Hi *there*"}, {"timestamp", "2024-05-01T10:00:00.000"}},
                     {{"role", "assistant"}, {"content", "Hello!"}, {"timestamp", "2024-05-01T10:00:01.000"}},
                     {{"role", "system"}, {"content", "note"}, {"timestamp", "2024-05-01T10:00:02.000"}}})));
    ScreenshotPreviewPage* page = openPreview();
    page->deselectAllMessages();
    page->setMarked(0, true);
    page->setMarked(1, true);
    // With true, the share takes the marked messages, here indexes 0 and 1, and leaves out the
    // system note at index 2.
    drive(page->shareAsText(true));
    // The footer has a part that varies after "VOrel(", so it is cut from the shared text and
    // joined to the expected body. The body ends in two line breaks and the footer begins with two
    // more; the search skips the earlier breaks because they are not followed by the dashes.
    const QString footer = share->lastText.mid(share->lastText.indexOf(QStringLiteral("\n\n—— ")));
    EXPECT_EQ(share->lastText, QStringLiteral("在 VOrel 和 R 的对话【M】: Hi *there*\n\n【R】: Hello!\n\n") + footer);
    EXPECT_TRUE(footer.startsWith(QStringLiteral("\n\n—— 分享自 VOrel(")));
    EXPECT_EQ(share->lastSubject, "VOrel 对话内容");
    EXPECT_EQ(toast(), "对话内容已分享") << "whatever the user did with the share";

    // With false, the marks are ignored: the unmarked system note now appears, under its own
    // label.
    drive(page->shareAsText(false));
    EXPECT_TRUE(share->lastText.contains(QStringLiteral("【系统】: note\n\n")));
}

TEST_F(ScreenshotPreviewPageTest, AChatOfContinueRequestsHasNothingToShare) {
    store(record(kShareChat));
    QCoro::waitFor(env->stores().chats().saveChatMessages(
        kShareChat,
        Json::array(
            {{{"role", "user"}, {"content", " <Continue the Chat/> "}, {"timestamp", "2024-05-01T10:00:00.000"}}})));
    // The hidden request is counted but not displayed, so the total says 1 while the page is
    // empty. Sharing has to go by what can be shown, or it would send a title and footer with no
    // message between them.
    ScreenshotPreviewPage* page = openPreview();
    EXPECT_EQ(page->totalMessageCount(), 1) << "the count includes it";
    EXPECT_TRUE(page->displayMessages().empty()) << "the page does not show it";
    drive(page->shareAsText(false));
    EXPECT_EQ(toast(), "没有找到可分享的消息");
    EXPECT_EQ(share->textCalls, 0);
    // The early return must also clear the sharing flag.
    EXPECT_FALSE(page->isSharing());
}
