/*
 * Covers small shared controls and the helpers that pass files, text and messages on to the
 * system. The system side is replaced by fakes, either added to the plugin registry or set as the
 * toast presenter, so a test can see what was requested and decide whether it fails. The layout
 * tests use fixed item sizes or measure the font at run time, which keeps them independent of the
 * fonts installed. Fakes that live on a test's stack have to be unhooked before the test ends.
 */
#include "core/file_delivery.h"
#include "core/share_utils.h"
#include "core/system_open_utils.h"
#include "core/toast_utils.h"
#include "core/ui/animated_gradient_background.h"
#include "core/ui/elided_label.h"
#include "core/ui/flow_layout.h"
#include "core/ui/gradient_painter.h"
#include "core/ui/group_selector.h"
#include "core/ui/wrapped_text.h"
#include "support/core_fixture.h"
#include "support/storage_test_support.h"

#include <QClipboard>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {
class ControlsTest : public test::CoreTest {};

// Gives the chips in the order in which the selector holds its child buttons. The role filter
// leaves out buttons that are not chips, such as the one for the menu.
QStringList chipTexts(const GroupSelector& s) {
    QStringList out;
    for (auto* b : s.findChildren<QPushButton*>())
        if (b->property("role") == "chip") out << b->text();
    return out;
}
}  // namespace

TEST_F(ControlsTest, GroupSelectorOrdersChipsAndIgnoresTheSelectedOne) {
    // The language comes first, because the label that sorts to the front is the translated one.
    useLanguage("zh");
    QStringList chosen;
    const QSet<QString> groups{"b", QString::fromUtf8("全部"), "B", "a"};
    GroupSelector selector(groups, "a", [&](const QString& g) { chosen << g; });
    // After the front label the order is case-sensitive by character code: "B" (66) comes before
    // "a" (97).
    EXPECT_EQ(chipTexts(selector), (QStringList{QString::fromUtf8("全部"), "B", "a", "b"}));
    for (auto* b : selector.findChildren<QPushButton*>()) {
        // "a" is the selected group, so a click on it must not reach the callback.
        if (b->text() == "a") QTest::mouseClick(b, Qt::LeftButton);
    }
    EXPECT_TRUE(chosen.isEmpty());
    for (auto* b : selector.findChildren<QPushButton*>())
        if (b->text() == "b") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(chosen, QStringList{"b"});

    GroupSelector onlyAll({QString::fromUtf8("全部")}, {}, {});
    EXPECT_TRUE(chipTexts(onlyAll).isEmpty());
    // With no group besides the front label there is nothing to choose, so the selector takes up
    // no space.
    EXPECT_EQ(onlyAll.size(), QSize(0, 0));

    useLanguage("en");
    EXPECT_EQ(GroupSelector::sortedGroups(groups), (QStringList{"B", "a", "b", QString::fromUtf8("全部")}))
        << "the other language's label sorts among the names";
    // Only callbacks that are set get a menu entry: two are set here, and two labels come out.
    GroupSelector::Callbacks callbacks;
    callbacks.onExport = [] {};
    callbacks.onImport = [] {};
    QStringList labels;
    for (const auto& e : GroupSelector::menuEntries(callbacks)) labels << e.first + "=" + e.second;
    EXPECT_EQ(labels, (QStringList{"export=Export", "import=Import"}));
    // The menu button exists only when callbacks are passed, as the selector without them shows
    // below.
    GroupSelector withMenu(groups, "a", {}, QMargins(16, 8, 16, 8), callbacks);
    EXPECT_NE(withMenu.findChild<QToolButton*>("groupSelectorMore"), nullptr);
    GroupSelector withoutMenu(groups, "a", {});
    EXPECT_EQ(withoutMenu.findChild<QToolButton*>("groupSelectorMore"), nullptr);
}

TEST_F(ControlsTest, GradientTurnsWithoutAJumpAtTheEndOfACycle) {
    const QRectF r(0, 0, 400, 800);
    EXPECT_NEAR(AnimatedGradientBackground::eased(0), 0, 1e-9);
    EXPECT_NEAR(AnimatedGradientBackground::eased(1), 1, 1e-9);
    const QPointF atEnd = GradientPainter::startPoint(AnimatedGradientBackground::eased(1), r);
    const QPointF atStart = GradientPainter::startPoint(AnimatedGradientBackground::eased(0), r);
    // Turns the point back into an angle around the centre (200, 400). Dividing by half the width
    // and half the height first makes up for the rectangle not being square.
    const double angleEnd = std::atan2((atEnd.y() - 400) / 400, (atEnd.x() - 200) / 200);
    const double angleStart = std::atan2((atStart.y() - 400) / 400, (atStart.x() - 200) / 200);
    // The remainder brings the difference into the range from minus pi to pi, so a full turn
    // counts as no difference and only a visible jump fails.
    EXPECT_LT(std::fabs(std::remainder(angleEnd - angleStart, 2 * M_PI)), 0.01);
    const QPointF end = GradientPainter::endPoint(0, r);
    EXPECT_NEAR(end.x(), 0, 1.0) << "the end point lies opposite the start";
    // NaN is unequal to every number, and a test such as "differs by more than a threshold" is
    // false for it. The painter must still report a change for c.
    GradientPainter a(AnimatedGradientBackground::colors(), 0.25), b(AnimatedGradientBackground::colors(), 0.25),
        c(AnimatedGradientBackground::colors(), std::nan(""));
    EXPECT_FALSE(a.shouldRepaint(b));
    EXPECT_TRUE(a.shouldRepaint(c));
    EXPECT_EQ(AnimatedGradientBackground::colors().first(), AnimatedGradientBackground::colors().last());
}

TEST_F(ControlsTest, SharingFilesFallsBackToTextOnlyWhenThereIsText) {
    auto sheet = std::make_shared<test::FakeShareSheet>();
    pluginRegistry().add<ShareSheet>(sheet);
    sheet->failFiles = true;
    const QList<ShareFile> files{ShareFile{env->root() + "/x.json", {}, QStringLiteral("application/json")}};
    // Without a text to fall back on, the failure of the file share reaches the caller.
    EXPECT_EQ(test::failureOf(ShareUtils::shareFiles(files, QStringLiteral("s"), QString())), "share sheet broke");
    EXPECT_EQ(sheet->textCalls, 0) << "no second attempt without a text";
    const ShareResult r =
        QCoro::waitFor(ShareUtils::shareFiles(files, QStringLiteral("s"), QStringLiteral("fallback")));
    // With a text, the failed file share is not reported; the result is that of the text share.
    EXPECT_EQ(r.status, ShareResultStatus::success);
    EXPECT_EQ(sheet->lastText, "fallback");
    // When both attempts fail, the caller gets the second failure, "text share broke", and not the
    // first.
    sheet->failText = true;
    EXPECT_EQ(test::failureOf(ShareUtils::shareFiles(files, QString(), QStringLiteral("t"))), "text share broke");
}

// The last toast requested, with its button.
class LastToast : public ToastPresenter {
public:
    // Keeps a copy and displays nothing, so a test can read the message and run its button's
    // action by hand.
    void present(const Toast& toast) override { last = toast; }
    void hideCurrent() override {}
    Toast last;
};

TEST_F(ControlsTest, AFileForThePersonLandsInDownloadsUnderAFreeNameAndTheMessageCopiesItsPath) {
    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    pluginRegistry().add<UrlLauncher>(launcher);
    LastToast toasts;
    // The presenter is a plain pointer to a local object, so it has to be cleared again before the
    // test returns.
    ToastUtils::setPresenter(&toasts);
    const QString first = FileDelivery::writeToDownloads("one", QStringLiteral("card.json"));
    const QString second = FileDelivery::writeToDownloads("two", QStringLiteral("card.json"), true);
    const QString downloads = FileDelivery::downloadsFolder();
    EXPECT_EQ(first, downloads + QStringLiteral("/card.json"));
    // The number goes before the extension, so the second file remains a .json file.
    EXPECT_EQ(second, downloads + QStringLiteral("/card (1).json")) << "an earlier download is never replaced";
    EXPECT_EQ(test::fileBytes(first), "one");
    EXPECT_EQ(test::fileBytes(second), "two");
    // Masks out all but the read bits of group and others, and expects neither to be set. This
    // file was written with the third argument true.
    EXPECT_EQ(QFile::permissions(second) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
        << "a private export stays its owner's";

    // Also where no file browser answers the reveal, the message says where the file is and copies it.
    launcher->succeed = false;
    FileDelivery::announce(QStringLiteral("Exported"), second);
    EXPECT_EQ(toasts.last.kind, ToastPresenter::Kind::Info);
    EXPECT_EQ(toasts.last.text, QStringLiteral("Exported: ") + second);
    EXPECT_EQ(toasts.last.actionLabel, QStringLiteral("Copy path"));
    // An ASSERT, because the action is called on the next line.
    ASSERT_TRUE(toasts.last.onAction);
    toasts.last.onAction();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), second);

    // A share layer that does not say where it saved: the headline alone, nothing to copy.
    FileDelivery::announce(QStringLiteral("Exported"), QString());
    EXPECT_EQ(toasts.last.text, QStringLiteral("Exported"));
    EXPECT_TRUE(toasts.last.actionLabel.isEmpty());
    // Work still running in the background has to end while the local presenter is in place.
    EXPECT_TRUE(test::waitForDetachedWork());
    ToastUtils::setPresenter(nullptr);
}

TEST_F(ControlsTest, RevealWithoutAFileManagerOpensTheFolder) {
    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    pluginRegistry().add<UrlLauncher>(launcher);
    // The space and the semicolon are ordinary parts of this file name and must not change which
    // folder is opened.
    const QString path = env->root() + "/exports/a b;rm -rf.json";
    QCoro::waitFor(SystemOpenUtils::revealFile(path));
    // The test machine has no file manager on its bus, or no bus at all.
    if (!launcher->launched.isEmpty()) {
        EXPECT_EQ(launcher->launched.first(), QUrl::fromLocalFile(env->root() + "/exports"));
    }
    launcher->succeed = false;
    // No expectation follows: the check is that the wait ends without an exception.
    QCoro::waitFor(SystemOpenUtils::revealFile(path));  // a failure is only logged
}

TEST_F(ControlsTest, ElidedLabelKeepsToItsLinesAndSaysWhenItCut) {
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    const struct {
        const char* name;
        QString text;
        // 0 means no limit on the number of lines.
        int maxLines;
        // -1 marks a count that depends on the font; such a row only has to be taller than two
        // lines.
        int lines;  // at 120 pixels
        bool elided;
    } cases[] = {
        {"whole text wraps", words, 0, -1, false},
        {"two lines at most", words, 2, 2, true},
        {"short text fits", QStringLiteral("one"), 2, 1, false},
        {"a later paragraph is cut", QStringLiteral("one\ntwo"), 1, 1, true},
        {"empty takes no line", QString(), 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElidedLabel label(c.text, c.maxLines);
        // The label gets exactly the height it asks for at this width, so text is cut because of
        // maxLines and not for lack of room.
        label.resize(120, label.heightForWidth(120));
        const int spacing = label.fontMetrics().lineSpacing();
        if (c.lines >= 0)
            EXPECT_EQ(label.heightForWidth(120), c.lines * spacing);
        else
            EXPECT_GT(label.heightForWidth(120), 2 * spacing);
        (void)label.grab();  // lays the text out as painted
        // In the row "one\ntwo" the only line shown fits completely. It still counts as cut,
        // because a whole paragraph was left out.
        EXPECT_EQ(label.isElided(), c.elided);
    }
}

TEST_F(ControlsTest, FlowLayoutWrapsItsItemsOntoNewRows) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 6);
    for (int i = 0; i < 5; ++i) {
        auto* chip = new QWidget(&host);
        chip->setFixedSize(50, 20);
        flow->addWidget(chip);
    }
    // 50 + 6 + 50 = 106 fits two a row at 120: three rows of 20 with two gaps.
    EXPECT_EQ(flow->heightForWidth(120), 3 * 20 + 2 * 6);
    // All five fit in one row here: 5 * 50 + 4 * 6 = 274.
    EXPECT_EQ(flow->heightForWidth(400), 20);
    // Places the items without showing the host. The third one opens the second row, at y = 20 + 6
    // = 26.
    flow->setGeometry(QRect(0, 0, 120, 80));
    EXPECT_EQ(flow->itemAt(2)->geometry().topLeft(), QPoint(0, 26));
}

TEST_F(ControlsTest, WrappedTextBreaksBetweenWordsAndInsideOnlyAWordWiderThanTheLine) {
    QFont font;
    font.setPixelSize(14);
    const QFontMetricsF metrics(font);
    // Wide enough for two of the longer words, with 2 pixels to spare, so each single word of the
    // sentence fits on a line while the 64 characters of longWord do not.
    const qreal width = metrics.horizontalAdvance(QStringLiteral("character count")) + 2;
    const QString words = QStringLiteral("the role keeps its character count when the conversation grows");
    const QString longWord = QStringLiteral("https://example.invalid/") + QString(40, QLatin1Char('x'));
    struct Case {
        QString text;
        bool cutsAWord;
    };
    for (const Case& c : {Case{words, false}, Case{longWord, true}, Case{words + "\n\n" + words, false}}) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList lines = WrappedText::lines(font, c.text, width);
        ASSERT_GT(lines.size(), 1);
        // Compares without spaces and line breaks: no character may be lost or doubled, wherever
        // the breaks fall.
        EXPECT_EQ(lines.join(QString()).remove(' ').remove('\n'), QString(c.text).remove(' ').remove('\n'));
        // A space at the end of a line may hang over the edge, so it is trimmed before measuring.
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width);
        bool cut = false;
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QString& line = lines[i];
            // A line broken between words keeps its trailing space, so one without it that is
            // followed by more text was cut inside a word. The end of a paragraph is no cut:
            // "grows" has no space after it, but the next line is the empty one.
            if (!line.isEmpty() && !line.endsWith(' ') && !lines[i + 1].isEmpty()) cut = true;
        }
        EXPECT_EQ(cut, c.cutsAWord);
    }
    EXPECT_EQ(WrappedText::lines(font, words + "\n\n" + words, width).count(QString()), 1);  // the blank line stays
    // The height is the number of lines times the line spacing: three lines would give three
    // spacings.
    EXPECT_DOUBLE_EQ(WrappedText::height(font, words, width),
                     WrappedText::lines(font, words, width).size() * metrics.lineSpacing());
}
