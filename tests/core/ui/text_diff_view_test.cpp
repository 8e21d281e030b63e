#include "core/ui/text_diff_view.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <QTextBlock>
#include <QTextDocument>

namespace vorel::test {
namespace {

struct ColouredRun {
    QString text;
    QColor foreground, background;
};

// The document's text runs with their colours, as the view holds them.
std::vector<ColouredRun> runs(const QTextDocument& document) {
    std::vector<ColouredRun> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            out.push_back({f.text(),
                           format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(),
                           format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : QColor()});
        }
    return out;
}

TEST(TextDiffViewTest, InsertionsAndDeletionsCarryTheirColoursInATwelvePointMonospaceFace) {
    TextDiffView view;
    ASSERT_TRUE(QCoro::waitFor([&]() -> QCoro::Task<bool> {
        co_await view.showDifference(QStringLiteral("She is quiet and shy."),
                                     QStringLiteral("She is cheerful and shy."));
        co_return true;
    }()));
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_FALSE(view.isLineLevel());
    const QFont font = view.document()->defaultFont();
    EXPECT_EQ(font.pointSize(), 12);
    EXPECT_TRUE(QFontInfo(font).fixedPitch() || font.styleHint() == QFont::Monospace);
    EXPECT_EQ(view.toPlainText(), "She is quietcheerful and shy.");

    bool sawInsert = false, sawDelete = false;
    for (const ColouredRun& run : runs(*view.document())) {
        SCOPED_TRACE(run.text.toStdString());
        if (run.text == "quiet") {
            sawDelete = true;
            EXPECT_EQ(run.foreground, TextDiffView::deletedForeground());
            EXPECT_EQ(run.background, TextDiffView::deletedBackground());
        } else if (run.text == "cheerful") {
            sawInsert = true;
            EXPECT_EQ(run.foreground, TextDiffView::insertedForeground());
            EXPECT_EQ(run.background, TextDiffView::insertedBackground());
        } else {
            EXPECT_FALSE(run.foreground.isValid());
            EXPECT_FALSE(run.background.isValid());
        }
    }
    EXPECT_TRUE(sawInsert && sawDelete);
    // Red and green as the reader expects them.
    EXPECT_GT(TextDiffView::deletedForeground().red(), TextDiffView::deletedForeground().green());
    EXPECT_GT(TextDiffView::insertedForeground().green(), TextDiffView::insertedForeground().red());
}

TEST(TextDiffViewTest, ALaterDifferenceWinsOverOneStillBeingWorkedOut) {
    TextDiffView view;
    auto first = view.showDifference(QStringLiteral("one"), QStringLiteral("two"));
    auto second = view.showDifference(QStringLiteral("cat"), QStringLiteral("dog"));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(view.toPlainText(), "catdog");
}

}  // namespace
}  // namespace vorel::test
