// The context inspector: token counts, the two tabs and copying.
#include "chat/ui/context_debug_dialog.h"
#include "ai/token_counter.h"
#include "chat/turn/chat_context_debug.h"
#include "chat/ui/history/history_fixture.h"
#include "prompt/thinking_log.h"
#include "support/widget_waits.h"

#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QPushButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Checks the context inspector against token counts worked out independently with the same
// counter. Context messages and log lines are put into process-wide holders, or messages are
// handed straight to the dialog, and the tests then read its header, counts and clipboard output.
// The expected total is the sum of this function over the messages plus a fixed 3. The holders
// must be filled before the dialog is opened, and the count may finish later on a worker, so long
// contexts are waited for.
int tokensOf(const char* role, const QString& content) {
    return TokenCounter::instance().countMessageTokens(QString::fromUtf8(role), content);
}

}  // namespace

class ContextDebugDialogTest : public HistoryPagesTest {
protected:
    // Both holders are static and outlive a test, so leftovers from an earlier one would make the
    // empty-context test fail.
    void SetUp() override {
        HistoryPagesTest::SetUp();
        ThinkingLog::clear();
        ChatContextDebug::clear();
    }
    // Cleared again on the way out so that tests of other fixtures in the same process do not
    // inherit these messages and log lines.
    void TearDown() override {
        ThinkingLog::clear();
        ChatContextDebug::clear();
        HistoryPagesTest::TearDown();
    }
};

TEST_F(ContextDebugDialogTest, AnEmptyContextTotalsThreeAndCopiesNothing) {
    auto* dialog = pushRoute<ContextDebugDialog>(routes::kContextDebug);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->emptyText(), "没有可用的上下文记录，\n请发送消息后再查看");
    EXPECT_EQ(dialog->headerLeftText(), "最后消息上下文");
    EXPECT_EQ(dialog->headerRightText(), "~ 总tokens约为: 3 (按cl100k_base计算)");
    // A marker text: if either refused copy wrote to the clipboard, even an empty string, the
    // check at the end would no longer find "kept".
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    EXPECT_EQ(toast(), "没有可复制的上下文消息");
    QTest::mouseClick(dialog->tabButton(ContextDebugDialog::LogTab), Qt::LeftButton);
    EXPECT_EQ(dialog->emptyText(), "没有推理日志记录，\n请发送消息后再查看");
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    EXPECT_EQ(toast(), "没有可复制的推理日志");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(ContextDebugDialogTest, CountsCopiesAndRecountsOnlyTheTotal) {
    const QString content = QStringLiteral("The weather in 北京 is fine today.");
    ChatContextDebug::setLastContextMessages(Json::array({{{"role", "system"}, {"content", "Be kind."}},
                                                          {{"role", "user"}, {"content", toStd(content)}},
                                                          {{"role", "assistant"}, {"content", ""}}}));
    ThinkingLog::log(QStringLiteral("one step"));
    auto* dialog = pushRoute<ContextDebugDialog>(routes::kContextDebug);
    ASSERT_TRUE(dialog);
    // A later assembly does not change what the open inspector shows.
    ChatContextDebug::setLastContextMessages(Json::array());
    const std::vector<int> expected = {tokensOf("system", "Be kind."), tokensOf("user", content),
                                       tokensOf("assistant", "")};
    EXPECT_EQ(dialog->messageTokenCounts(), expected);
    // An empty message still costs its role name plus 3 tokens, so the assistant entry adds to the
    // total although it has no content.
    EXPECT_EQ(expected[2], TokenCounter::instance().countTokens(QStringLiteral("assistant")) + 3);
    const int total = expected[0] + expected[1] + expected[2] + 3;
    EXPECT_EQ(dialog->totalTokens(), total);
    EXPECT_EQ(dialog->headerRightText(), QStringLiteral("~ 总tokens约为: %1 (按cl100k_base计算)").arg(total));

    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    // Each arg call fills the lowest-numbered marker left, so the calls must follow the order %1
    // to %5. The content goes in second, and a text containing something like "%3" would be filled
    // by a later call; this one has no percent sign.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("角色: system\n内容: Be kind.\ntokens: %1\n\n角色: user\n内容: %2\ntokens: %3\n\n"
                             "角色: assistant\n内容: \ntokens: %4\n\n总tokens约为: %5 (按cl100k_base计算)")
                  .arg(expected[0])
                  .arg(content)
                  .arg(expected[1])
                  .arg(expected[2])
                  .arg(total));
    EXPECT_EQ(toast(), "已复制全部上下文消息");

    // Taken after the first copy, so the differences below cover just the switch to the log tab,
    // the copy there and the switch back.
    const int messageRuns = dialog->messageCountRuns();
    const int totalRuns = dialog->totalCountRuns();
    QTest::mouseClick(dialog->tabButton(ContextDebugDialog::LogTab), Qt::LeftButton);
    EXPECT_EQ(dialog->headerRightText(), "1条日志");
    EXPECT_EQ(dialog->headerLeftText(), "推理过程日志");
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one step");
    QTest::mouseClick(dialog->tabButton(ContextDebugDialog::ContextTab), Qt::LeftButton);
    EXPECT_EQ(dialog->messageCountRuns(), messageRuns);
    // The two tab switches account for the 2 extra runs, while the per-message counts are reused.
    EXPECT_EQ(dialog->totalCountRuns(), totalRuns + 2);

    useLanguage("en");
    // The header is read after a tab switch made in the new language; with one entry the singular
    // form is expected.
    dialog->setTab(ContextDebugDialog::LogTab);
    EXPECT_EQ(dialog->headerRightText(), "1 log line");
}

// In a phone-wide window the header's title and a four-digit total both show whole: the total
// wraps beside the title instead of running past the edge.
TEST_F(ContextDebugDialogTest, TheHeaderFitsAPhoneWidthWindow) {
    // Ten characters repeated 200 times make 2000, enough to push the total into four digits.
    ChatContextDebug::setLastContextMessages(
        Json::array({{{"role", "user"}, {"content", toStd(QStringLiteral("星空与望远镜的故事。").repeated(200))}}}));
    // The window is narrowed before the dialog is pushed, so the dialog is laid out at phone
    // width.
    root->resize(360, 640);
    auto* dialog = pushRoute<ContextDebugDialog>(routes::kContextDebug);
    ASSERT_TRUE(dialog);
    // The label has its long text only once the count is in, and measuring earlier would test a
    // shorter total.
    ASSERT_TRUE(waitUntil([&] { return dialog->totalTokens() >= 1000; }));
    ASSERT_TRUE(waitForLaidOut(dialog));
    for (const char* name : {"contextDebugHeaderLeft", "contextDebugHeaderRight"}) {
        SCOPED_TRACE(name);
        auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr);
        // A wrapped total is split at its spaces into pieces such as "(按cl100k_base计算)", each of
        // which must fit this width. The extra pixel below allows for rounding.
        const int room = label->contentsRect().width();
        // A wrapping label needs room for its widest word, any other one for its whole line.
        const QStringList pieces = label->wordWrap() ? label->text().split(u' ') : QStringList{label->text()};
        for (const QString& piece : pieces)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(piece), room + 1) << piece.toStdString();
        // Maps the label's right edge into the dialog, since a label can hold its text and still
        // stick out past the window.
        EXPECT_LE(label->mapTo(dialog, QPoint(label->width(), 0)).x(), dialog->width());
    }
}

TEST_F(ContextDebugDialogTest, ALongContextIsCountedOnAWorker) {
    // 53 characters times 120 is 6360 per message, or about 38,000 over the six messages.
    const QString chunk = QStringLiteral("A long paragraph of the story, told again and again. ").repeated(120);
    Json messages = Json::array();
    for (int i = 0; i < 6; ++i) messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", toStd(chunk)}});
    auto* dialog = new ContextDebugDialog(messages);
    // Whether the count is still running when the dialog shows depends on the worker's speed, so
    // only the result is checked.
    navigator->push(dialog);
    ASSERT_TRUE(waitUntil([dialog] { return !dialog->isCounting(); }));
    // Starts from the same fixed 3 that an empty context totals.
    int sum = 3;
    for (const Json& m : messages) sum += tokensOf(m["role"].get<std::string>().c_str(), chunk);
    EXPECT_EQ(dialog->totalTokens(), sum);
    EXPECT_EQ(dialog->messageTokenCounts().size(), 6u);
}
