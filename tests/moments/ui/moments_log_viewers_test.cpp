// The thinking-log reader and the background log page.
#include "core/ui/choice_dialog.h"
#include "core/ui/windowed_row_list.h"
#include "moments/moments_auto_log.h"
#include "moments/ui/moments_ui_fixture.h"
#include "prompt/thinking_log.h"

#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QToolButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Opens the two log pages through their routes, fills the logs behind them, and checks what is
// shown, copied and cleared. The thinking log is reached through static calls and is therefore
// emptied before use, while the background log belongs to the services and has a file that the
// tests write and read directly. Pages are popped and pushed again whenever the log or the
// language has changed, so each check reads a freshly built page.
class MomentsLogViewersTest : public MomentsUiTest {
protected:
    // Laying the rows out here creates the cards at once, so a test can look for them without
    // waiting for the event loop. The result is null if the viewer did not come up on top, which
    // callers check.
    LogLinesViewer* openThinkingLog() {
        nav->pushNamed(QLatin1String(routes::kMomentsThinkingLog));
        auto* viewer = top<LogLinesViewer>();
        if (viewer) viewer->cardList()->layoutRows();
        return viewer;
    }
};

}  // namespace

TEST_F(MomentsLogViewersTest, TheThinkingLogShowsOneCardPerLineCopiesAndClears) {
    ThinkingLog::clear();
    // A known text on the clipboard makes it visible whether copying an empty log overwrites it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    LogLinesViewer* viewer = openThinkingLog();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->countText(), "0 log lines");
    EXPECT_TRUE(viewer->emptyLabel()->isVisible());
    viewer->copyButton()->click();
    EXPECT_EQ(toasts.last(), "warning:No thinking logs to copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "an empty log leaves the clipboard";
    nav->pop();

    // The second entry holds a line break but stays one entry: the viewer counts 3 log lines,
    // while the copied text spans four lines.
    for (const char* line : {"step one", "step two\nwith a second line", "step three"})
        ThinkingLog::log(QString::fromLatin1(line));
    {
        LanguageScope zh("zh");
        viewer = openThinkingLog();
        EXPECT_EQ(viewer->countText(), "3条日志");
        nav->pop();
    }
    viewer = openThinkingLog();
    EXPECT_EQ(viewer->countText(), "3 log lines");
    QList<QLabel*> cards;  // rows that left the reach are deleted on the next turn of the loop
    // The list may still own rows that are waiting for deletion, so only the visible labels count
    // as cards.
    for (QLabel* card : viewer->cardList()->findChildren<QLabel*>(QStringLiteral("logLine")))
        if (card->isVisible()) cards << card;
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1]->text(), "step two\nwith a second line");
    viewer->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "step one\nstep two\nwith a second line\nstep three");
    EXPECT_EQ(toasts.last(), "info:All thinking logs copied");

    // The task is started but not awaited yet, because it waits for the answer to its question;
    // awaiting it before the click would never return.
    auto clearing = viewer->askAndClear();
    auto* question = waitForVisible<ChoiceDialog>();
    ASSERT_TRUE(question);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("choice1")), Qt::LeftButton);
    QCoro::waitFor(std::move(clearing));
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
    EXPECT_EQ(viewer->countText(), "0 log lines");
    EXPECT_TRUE(viewer->emptyLabel()->isVisible());
    EXPECT_EQ(toasts.last(), "info:Thinking log cleared");
}

TEST_F(MomentsLogViewersTest, TheBackgroundLogShowsTheNewestHundredAndClearsItsFile) {
    // A full log as an earlier run left it.
    MomentsAutoLog& log = services->autoLog();
    Json lines = Json::array();
    // 500 numbered lines, five times what the page shows, so the number at the end of a line tells
    // which part of the log was picked.
    for (int i = 1; i <= 500; ++i) lines.push_back(toStd(QStringLiteral("2025-03-10 09:00:00  line %1").arg(i)));
    // The folder may not exist yet, and opening the file for writing does not create it.
    QDir().mkpath(log.logDirPath());
    QFile written(log.logFilePath());
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(dumpCompact(lines).toUtf8());
    // Closing flushes the text to disk before the page is pushed and reads it.
    written.close();
    nav->pushNamed(QLatin1String(routes::kMomentsAutoLog));
    auto* page = top<MomentsAutoLogPage>();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->lines().size(), 100);
    // The newest hundred of 500 start at 500 - 100 + 1 = 401, and they are listed oldest first.
    EXPECT_TRUE(page->lines().first().endsWith(QStringLiteral("  line 401")));
    EXPECT_TRUE(page->lines().last().endsWith(QStringLiteral("  line 500")));
    EXPECT_EQ(page->countLabel()->text(), "100 log lines");
    EXPECT_FALSE(page->emptyLabel()->isVisible());

    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(page->lines().isEmpty());
    EXPECT_TRUE(page->emptyLabel()->isVisible());
    EXPECT_EQ(page->emptyLabel()->text(), "No background logs");
    EXPECT_EQ(toasts.last(), "info:Background logs cleared");
    // The file is read again from disk to check more than the page's own list. Content that does
    // not parse becomes a null value, which differs from an empty array and so fails the check.
    QFile file(log.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(parseJson(file.readAll()).value_or(Json()), Json::array()) << "the file is emptied as well";
}

// The file keeps the poster's lines; the page reads them out in the person's language.
TEST_F(MomentsLogViewersTest, TheBackgroundLogReadsInThePersonsLanguageWhileTheFileKeepsItsLines) {
    MomentsAutoLog& log = services->autoLog();
    // The line is logged in Chinese whatever the language in use. The checks compare only line
    // endings, since the stored and shown lines carry something in front of the message.
    const QString written = QStringLiteral("MomentAutoScheduler - 角色 Ann 朋友圈生成成功");
    log.log(written);
    nav->pushNamed(QLatin1String(routes::kMomentsAutoLog));
    auto* page = top<MomentsAutoLogPage>();
    ASSERT_TRUE(page);
    auto* row = page->findChild<QLabel*>(QStringLiteral("autoLogLine"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->text().endsWith(QStringLiteral("  Role Ann: moments generated"))) << row->text().toStdString();
    EXPECT_TRUE(log.lines().last().endsWith(written)) << "the file keeps the line as written";
    EXPECT_EQ(page->countLabel()->text(), "1 log line");
    nav->pop();
    // This sets the language without a scope to undo it, hence the switch back to "en" at the end.
    // The page is pushed anew so that its rows are built in Chinese.
    LanguageScope::use("zh");
    nav->pushNamed(QLatin1String(routes::kMomentsAutoLog));
    page = top<MomentsAutoLogPage>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("autoLogLine"))->text().endsWith(QStringLiteral("  角色 Ann 朋友圈生成成功")));
    LanguageScope::use("en");
}
