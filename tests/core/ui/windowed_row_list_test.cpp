// The shared windowed list: rows exist only near the viewport and stay with their rows when rows
// are inserted or removed before them; rows given to a list before it is shown are built once, at
// the width it is shown at, and a list sent to its end then stands at its end once shown; rows that
// make the scroll bar show or hide are measured once, at the width it leaves; the scroll bar
// repaints when its handle moves; text clamped to lines; chips that wrap.
#include "core/ui/windowed_row_list.h"
#include "core/ui/flow_layout.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>

using namespace vorel;

namespace {

// Rows of 50 pixels (the height the list estimates) unless told otherwise, each a label naming the
// item it shows.
class NumberList final : public WindowedRowList {
public:
    NumberList() : WindowedRowList(200, 50) { resize(300, 400); }
    // The rows are the items, keyed by their text.
    void follow() { setRows(items); }
    using WindowedRowList::dropRow;
    QString shownAt(int row) const {
        auto* label = qobject_cast<QLabel*>(rowWidget(row));
        return label ? label->text() : QString();
    }
    QStringList items;
    int rowHeight = 50;
    int built = 0;
    QList<int> builtAtWidth;     // the viewport's width at each build
    QList<int> preparedAtWidth;  // the width each row was measured at

protected:
    void prepareRow(QWidget*, int width) override { preparedAtWidth << width; }
    QWidget* buildRow(int row) override {
        ++built;
        builtAtWidth << viewport()->width();
        auto* label = new QLabel(items[row], viewport());
        label->setFixedHeight(rowHeight);
        return label;
    }
};

TEST(WindowedRowListTest, BuildsOnlyRowsNearTheViewport) {
    NumberList list;
    for (int i = 0; i < 10000; ++i) list.items << QString::number(i);
    list.show();
    list.follow();
    list.layoutRows();
    // 400 visible and 200 beyond below: 12 rows of 50.
    EXPECT_LE(list.builtRowCount(), 13);
    list.scrollToBottom();
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 10000 * 50 - list.viewport()->height());
    EXPECT_EQ(list.shownAt(9999), QStringLiteral("9999"));
    EXPECT_FALSE(list.rowWidget(0));
    EXPECT_LE(list.builtRowCount(), 17);
}

TEST(WindowedRowListTest, BuiltRowsFollowTheirItemsAcrossInsertionsAndRemovals) {
    NumberList list;
    for (int i = 0; i < 5; ++i) list.items << QString::number(i);
    list.show();
    list.follow();
    list.layoutRows();
    const int builtBefore = list.built;
    list.items.insert(1, QStringLiteral("new"));
    list.follow();
    list.layoutRows();
    EXPECT_EQ(list.built, builtBefore + 1);  // only the new row is built
    EXPECT_EQ(list.shownAt(2), QStringLiteral("1"));
    EXPECT_EQ(list.shownAt(1), QStringLiteral("new"));
    list.items.remove(0, 2);
    list.follow();
    list.layoutRows();
    EXPECT_EQ(list.shownAt(0), QStringLiteral("1"));
    EXPECT_EQ(list.rowWidget(0)->y(), 0);
    EXPECT_EQ(list.rowWidget(3)->y(), 150);
    list.items[1] = QStringLiteral("changed");
    list.follow();
    list.layoutRows();
    EXPECT_EQ(list.shownAt(1), QStringLiteral("changed"));
}

// A page is made, handed its rows and only then sized and shown by its window: until then the list
// has Qt's placeholder size, about a hundred pixels wide.
TEST(WindowedRowListTest, RowsGivenBeforeTheListIsShownAreBuiltOnceAtTheShownWidth) {
    QWidget page;
    auto* list = new NumberList;
    list->setParent(&page);
    list->setStaysAtEnd(true);
    for (int i = 0; i < 100; ++i) list->items << QString::number(i);
    list->follow();
    list->scrollToBottom();
    EXPECT_EQ(list->built, 0);
    page.resize(480, 900);
    list->setGeometry(page.rect());
    page.show();
    ASSERT_GT(list->built, 0);
    EXPECT_EQ(list->shownAt(99), QStringLiteral("99"));
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // Built once each, at the width the list was shown at.
    EXPECT_EQ(list->built, list->builtRowCount());
    for (int width : std::as_const(list->builtAtWidth)) EXPECT_EQ(width, list->viewport()->width());

    // A list that stays hidden still builds its rows, on a later turn of the event loop.
    NumberList hidden;
    hidden.items = {QStringLiteral("a"), QStringLiteral("b")};
    hidden.follow();
    hidden.layoutRows();
    EXPECT_TRUE(test::waitUntil([&] { return hidden.shownAt(1) == QStringLiteral("b"); }));
}

// A reader opened at its end sends its list there before the window has given the list its size,
// and rows measured at that size are taller than estimated: once shown, the view stands at the end
// of the rows as measured, whatever else the list keeps in place.
TEST(WindowedRowListTest, AListSentToTheEndBeforeItIsSizedStandsAtTheEndOnceShown) {
    struct Case {
        const char* name;
        bool staysAtEnd;
        bool buildsAhead;
    };
    for (const Case c : {Case{"plain", false, false}, Case{"stays at the end", true, false},
                         Case{"builds ahead when idle", false, true}}) {
        SCOPED_TRACE(c.name);
        QWidget page;
        auto* list = new NumberList;
        list->setParent(&page);
        list->rowHeight = 80;
        list->setStaysAtEnd(c.staysAtEnd);
        list->setBuildAheadWhenIdle(c.buildsAhead);
        for (int i = 0; i < 1000; ++i) list->items << QString::number(i);
        list->follow();
        list->scrollToBottom();
        page.resize(420, 860);
        list->setGeometry(page.rect());
        page.show();
        QScrollBar* bar = list->verticalScrollBar();
        // Rows out of sight (built ahead, or measured when scrolled to) settle on later turns: the
        // view is at the end when it shows and stays there.
        ASSERT_TRUE(test::waitUntil([&] { return !list->isBuildingAhead(); }));
        EXPECT_EQ(bar->value(), bar->maximum());
        QWidget* last = list->rowWidget(999);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->geometry().bottom(), list->viewport()->height() - 1);
    }

    // Sent to the end and then to a row of its own before it is sized: the row is what stays.
    QWidget page;
    auto* list = new NumberList;
    list->setParent(&page);
    for (int i = 0; i < 1000; ++i) list->items << QString::number(i);
    list->follow();
    list->scrollToBottom();
    list->verticalScrollBar()->setValue(500 * 50);
    page.resize(420, 860);
    list->setGeometry(page.rect());
    page.show();
    list->layoutRows();
    EXPECT_EQ(list->verticalScrollBar()->value(), 500 * 50);
}

// The scroll bar shows (or hides) a turn after the rows' height asked for it, and the viewport
// narrows (or widens) only then: rows measured at the width before would all be measured again.
TEST(WindowedRowListTest, RowsAreMeasuredOnceAtTheWidthTheScrollBarLeaves) {
    NumberList list;
    list.setMeasuresForScrollBar(true);
    list.show();
    const int wide = list.viewport()->width();
    ASSERT_FALSE(list.verticalScrollBar()->isVisible());
    struct Step {
        int rows;
        bool barShown;
    };
    for (const Step step : {Step{100, true}, Step{3, false}}) {
        SCOPED_TRACE(step.rows);
        list.items.clear();
        for (int i = 0; i < step.rows; ++i) list.items << QStringLiteral("%1 of %2").arg(i).arg(step.rows);
        list.preparedAtWidth.clear();
        list.follow();
        list.layoutRows();
        ASSERT_TRUE(test::waitUntil([&] { return list.verticalScrollBar()->isVisible() == step.barShown; }));
        // Proof that the layout the bar's change brings has run: the rows stand at the new width.
        ASSERT_TRUE(test::waitUntil([&] { return list.rowWidget(0) && list.rowWidget(0)->width() == list.viewport()->width(); }));
        EXPECT_EQ(list.viewport()->width() < wide, step.barShown);
        EXPECT_EQ(list.preparedAtWidth.size(), list.builtRowCount());
        for (int width : std::as_const(list.preparedAtWidth)) EXPECT_EQ(width, list.viewport()->width());
    }
}

// Counts the paint events of one widget.
class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(WindowedRowListTest, ScrollBarRepaintsWhenItsHandleMovesNotWhenARowComesAtTheEnd) {
    NumberList list;
    list.setStaysAtEnd(true);
    for (int i = 0; i < 200; ++i) list.items << QString::number(i);
    list.show();
    list.follow();
    list.scrollToBottom();
    QScrollBar* bar = list.verticalScrollBar();
    PaintCount count(bar);
    bar->update();
    ASSERT_TRUE(test::waitUntil([&] { return count.paints > 0; }));
    // Whatever this turn of the event loop queued for the bar has run and been painted.
    const auto settled = [&] {
        bool ran = false;
        QMetaObject::invokeMethod(bar, [&ran] { ran = true; }, Qt::QueuedConnection);
        const bool done = test::waitUntil([&] { return ran; });
        QCoreApplication::sendPostedEvents(&list, QEvent::UpdateRequest);
        return done;
    };
    ASSERT_TRUE(settled());
    const int before = count.paints;

    // A row at the end: the range grows and the view follows it; the handle of a list this long
    // stays where it was.
    const int end = bar->maximum();
    list.items << QStringLiteral("new");
    list.follow();
    list.layoutRows();
    ASSERT_GT(bar->maximum(), end);
    ASSERT_EQ(bar->value(), bar->maximum());
    ASSERT_TRUE(settled());
    EXPECT_EQ(count.paints, before);

    bar->setValue(0);  // the handle goes to the top
    EXPECT_TRUE(test::waitUntil([&] { return count.paints > before; }));
    ASSERT_TRUE(settled());

    // A picture taken of the list in the turn the handle moves paints the bar into the picture, not
    // onto the screen: the screen's bar still repaints.
    const int beforeGrab = count.paints;
    bar->setValue(bar->maximum());
    (void)list.grab();
    const int grabbed = count.paints;
    ASSERT_GT(grabbed, beforeGrab);
    EXPECT_TRUE(test::waitUntil([&] { return count.paints > grabbed; }));
}

// A plain backdrop set before the list is first shown stays under the application's style sheet,
// whose polish hands the viewport the theme's palette, and after a new style sheet.
TEST(WindowedRowListTest, ABackdropSetBeforeTheFirstShowStaysUnderTheStyleSheet) {
    const QString appSheet = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("QWidget { color: #eeeeee; }"));
    QPalette grey = QGuiApplication::palette();
    grey.setColor(QPalette::Base, QColor(30, 27, 22));
    grey.setColor(QPalette::Window, QColor(30, 27, 22));
    const QPalette appPalette = QGuiApplication::palette();
    QApplication::setPalette(grey);
    {
        NumberList list;
        list.setBackdrop(Qt::black);
        list.show();
        list.follow();
        list.layoutRows();
        const auto backdrop = [&] { return list.viewport()->grab().toImage().pixelColor(list.viewport()->width() - 2, 2); };
        EXPECT_EQ(list.viewport()->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_EQ(backdrop(), QColor(Qt::black)) << "the rows stand on the backdrop";
        list.setStyleSheet(QStringLiteral("QLabel { color: white; }"));
        EXPECT_EQ(backdrop(), QColor(Qt::black)) << "and keep it under a new style sheet";
    }
    QApplication::setPalette(appPalette);
    qApp->setStyleSheet(appSheet);
}

TEST(FlowLayoutTest, WrapsOntoANewRowWhenTheNextItemDoesNotFit) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 6);
    QList<QLabel*> chips;
    for (int i = 0; i < 5; ++i) {
        auto* chip = new QLabel(&host);
        chip->setFixedSize(100, 30);
        flow->addWidget(chip);
        chips << chip;
    }
    EXPECT_EQ(flow->heightForWidth(340), 30 + 6 + 30);  // three, then two
    host.resize(340, flow->heightForWidth(340));
    host.show();
    flow->activate();
    EXPECT_EQ(chips[2]->geometry(), QRect(216, 0, 100, 30));
    EXPECT_EQ(chips[3]->geometry(), QRect(0, 36, 100, 30));
}

}  // namespace
