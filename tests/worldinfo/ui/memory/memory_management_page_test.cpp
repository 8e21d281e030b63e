// The long-term memory page, used as a person uses it, over the chat's real memory file.
#include "worldinfo/ui/memory_management_page.h"

#include "../event_pages_fixture.h"
#include "core/ui/swipe_row.h"
#include "core/ui/textarea_with_full_screen.h"
#include "platform/share_sheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

namespace vorel::test {
namespace {

// Keeps what was shared: the file's path and its text at the time.
class RecordingShareSheet : public ShareSheet {
public:
    // Reads each file's text during the call, so a test can check it whatever happens to the file
    // afterwards. A file that cannot be opened adds an empty string, which keeps texts and paths
    // at matching indexes. The subject is added once per call, so it lines up with them only when
    // a call shares one file.
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString) override {
        for (const File& f : files) {
            paths << f.path;
            QFile file(f.path);
            texts << (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
        }
        subjects << subject;
        co_return Outcome::Success;
    }
    QCoro::Task<Outcome> shareText(QString, QString) override { co_return Outcome::Success; }
    QStringList paths, texts, subjects;
};

const QString kMemoryChat = QStringLiteral("chat-7");

class MemoryManagementPageTest : public EventPagesTest {
protected:
    // The recorder is registered after the base set-up and before a test builds its page, so that
    // the page's export ends up in it.
    void SetUp() override {
        EventPagesTest::SetUp();
        share = std::make_shared<RecordingShareSheet>();
        pluginRegistry().add<ShareSheet>(share);
    }

    // Adds to the memories already there instead of replacing them: the menu test seeds twice to
    // get from one memory to two. Equal texts stay separate memories. It blocks until the save has
    // ended.
    void seed(const QStringList& lines) { QCoro::waitFor(MemoryService().saveMemory(kMemoryChat, lines, false)); }
    // Reads through a service of its own and not from page->memories(), so it shows what was
    // really written.
    QStringList stored() {
        QStringList texts;
        for (const MemoryItem& m : QCoro::waitFor(MemoryService().getMemoryItems(kMemoryChat))) texts << m.content;
        return texts;
    }
    // Waits for the load first and for the layout second, so that rows can be found and clicked by
    // position as soon as this returns.
    MemoryManagementPage* open() {
        auto* page = new MemoryManagementPage(kMemoryChat, MemoryService());
        nav->push(page);
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        EXPECT_TRUE(waitForLayoutShown(page));
        return page;
    }
    // Sorted by position because findChildren gives children in object order, which need not be
    // the order on screen. Hidden rows are left out, so index 1 is the second row a person sees.
    static QList<SwipeRow*> rows(MemoryManagementPage* page) {
        QList<SwipeRow*> shown;
        for (auto* row : page->findChildren<SwipeRow*>(QStringLiteral("memoryRow")))
            if (row->isVisible()) shown << row;
        std::sort(shown.begin(), shown.end(), [](SwipeRow* a, SwipeRow* b) { return a->y() < b->y(); });
        return shown;
    }
    // Looks the row up afresh on each poll, because the page may still be rebuilding its rows. The
    // result is null if no such row shows before the wait gives up.
    static SwipeRow* rowOf(MemoryManagementPage* page, const QString& text) {
        SwipeRow* found = nullptr;
        waitUntil([&] { return (found = findRow(page, text)) != nullptr; });
        return found;
    }
    // The text must match exactly, case and spaces included. With equal texts the topmost row is
    // returned, since rows() is sorted.
    static SwipeRow* findRow(MemoryManagementPage* page, const QString& text) {
        for (auto* row : rows(page))
            if (row->property("memoryText").toString() == text) return row;
        return nullptr;
    }
    // Opens the page's menu and picks the entry with that label; the labels offered.
    QStringList chooseMenu(MemoryManagementPage* page, const QString& label) {
        click(page, "memoryMenu");
        auto* menu = visibleMenu(QStringLiteral("memoryMenuPopup"));
        if (!menu) return {};
        QStringList labels;
        // An empty label matches no entry that has a text, so the menu is then only read and
        // closed again.
        QAction* pick = nullptr;
        for (QAction* a : menu->actions()) {
            labels << a->text();
            if (a->text() == label) pick = a;
        }
        // The entry is triggered before the menu is hidden, while its actions are sure to exist.
        // Closing leads to the menu's deletion, which turns this pointer null and ends the wait
        // below.
        QPointer<QMenu> shown(menu);
        if (pick) pick->trigger();
        menu->hide();
        // The page has handled the choice, and what it rebuilt for it shows.
        EXPECT_TRUE(waitUntil([&] { return !shown; }));
        EXPECT_TRUE(waitForLayoutShown(page));
        return labels;
    }
    // Types into the open memory dialog and saves it.
    void fillMemoryDialog(const QString& text, bool addTime = false) {
        // A failed ASSERT leaves only this helper, not the calling test, so callers check the
        // result of the save themselves.
        auto* dialog = waitForVisible<QDialog>(QStringLiteral("memoryTextDialog"));
        ASSERT_TRUE(dialog);
        dialog->findChild<TextareaWithFullScreen*>(QStringLiteral("memoryTextArea"))->setText(text);
        // Set either way, so the outcome does not depend on the state the box opens in.
        dialog->findChild<QCheckBox*>(QStringLiteral("memoryAddTime"))->setChecked(addTime);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("memoryTextSave")), Qt::LeftButton);
    }
    void search(MemoryManagementPage* page, const QString& text) {
        page->findChild<QLineEdit*>(QStringLiteral("memorySearchField"))->setText(text);
        EXPECT_TRUE(waitForLayoutShown(page));
    }

    std::shared_ptr<RecordingShareSheet> share;
};

TEST_F(MemoryManagementPageTest, MenuOffersBulkEntriesOnlyFromTwoMemories) {
    seed({QStringLiteral("only one")});
    auto* page = open();
    EXPECT_EQ(chooseMenu(page, {}), (QStringList{"Search memory", "Add memory"}));

    seed({QStringLiteral("second")});
    // The second memory was written without the page's doing, so the page has to load again before
    // its menu is read.
    QCoro::waitFor(page->loadMemories());
    EXPECT_EQ(chooseMenu(page, {}),
              (QStringList{"Search memory", "Add memory", "Batch select", QStringLiteral("Reorder"), "Clear all"}));
}

TEST_F(MemoryManagementPageTest, AddKeepsNonBlankLinesUntrimmedAndEditKeepsLineBreaks) {
    seed({QStringLiteral("old fact")});
    auto* page = open();
    chooseMenu(page, QStringLiteral("Add memory"));
    // Three lines go in: the middle one holds only spaces and is dropped, the other two become a
    // memory each. With the seeded one that makes 3.
    fillMemoryDialog(QStringLiteral("  likes tea\n   \nowns a cat  "));
    ASSERT_TRUE(waitUntil([&] { return page->memories().size() == 3; }));
    // New memories go after the existing ones, so "old fact" stays first and stored().first()
    // below reads the edited entry.
    EXPECT_EQ(stored(), (QStringList{"old fact", "  likes tea", "owns a cat  "}));

    // A swipe towards the start edits; the row stays in the list.
    SwipeRow* row = rowOf(page, QStringLiteral("old fact"));
    ASSERT_TRUE(row);
    drag(row, QPoint(300, 20), QPoint(150, 20));
    EXPECT_TRUE(rowOf(page, QStringLiteral("old fact")));
    fillMemoryDialog(QStringLiteral("first line\nsecond line"), true);
    // Only the beginning is compared, because the ticked time box adds a note after the typed
    // text.
    ASSERT_TRUE(waitUntil([&] { return stored().first().startsWith(QLatin1String("first line\nsecond line")); }));
    EXPECT_EQ(stored().size(), 3) << "one memory holds both lines";
    EXPECT_TRUE(stored().first().contains(QLatin1String("Recorded at real world time")));
}

TEST_F(MemoryManagementPageTest, SearchLimitsExportButNotDeleteAndEqualTextsGoTogether) {
    // The mixed case serves the search and the repeated "banana" serves selection by text.
    seed({QStringLiteral("Apple pie"), QStringLiteral("banana"), QStringLiteral("apple tart"),
          QStringLiteral("banana")});
    auto* page = open();
    // Search is opened first, because the menu that offers it is hidden once selection mode is on.
    chooseMenu(page, QStringLiteral("Search memory"));
    chooseMenu(page, QStringLiteral("Batch select"));
    ASSERT_TRUE(page->isMultiSelectMode());
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("memoryMenu"))->isVisible());

    // One of two equal texts selects both (once the rows of the selection mode are shown).
    ASSERT_TRUE(waitUntil([&] { return rows(page).size() == 4; }));
    // Index 1 is the upper "banana"; the other one is at index 3.
    QTest::mouseClick(rows(page)[1], Qt::LeftButton);
    ASSERT_TRUE(waitForLayoutShown(page));
    EXPECT_EQ(page->selectedTexts(), (QSet<QString>{"banana"}));
    // The label counts distinct texts: the set holds one "banana" although two boxes are ticked.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("memorySelectedCount"))->text(), "Selected 1 items");
    int ticked = 0;
    for (auto* box : page->findChildren<QCheckBox*>(QStringLiteral("memoryCheck")))
        ticked += box->isVisible() && box->isChecked();
    EXPECT_EQ(ticked, 2);

    // Select All under a search takes only what the search lets through.
    click(page, "memoryDeselectAll");
    // The spaces and capitals show that the query is trimmed and compared without case.
    search(page, QStringLiteral(" APPLE "));
    click(page, "memorySelectAll");
    EXPECT_EQ(page->selectedTexts(), (QSet<QString>{"Apple pie", "apple tart"}));
    // Clicking a selected row takes it out again, which leaves "Apple pie" alone.
    QTest::mouseClick(rowOf(page, QStringLiteral("apple tart")), Qt::LeftButton);

    // "banana" selected but hidden: the export writes only the visible selected ones.
    search(page, {});
    QTest::mouseClick(rowOf(page, QStringLiteral("banana")), Qt::LeftButton);
    search(page, QStringLiteral("apple"));
    click(page, "memoryExport");
    ASSERT_TRUE(waitUntil([&] { return !share->texts.isEmpty(); }));
    // Selected are "Apple pie" and "banana", shown are "Apple pie" and "apple tart"; only the text
    // in both groups is written.
    EXPECT_EQ(share->texts.first(), "Apple pie");
    EXPECT_EQ(share->subjects.first(), "Long term memory");
    const QFileInfo exported(share->paths.first());
    EXPECT_EQ(exported.absolutePath(), QFileInfo(env->temporaryPath()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^memories_\\d{13}\\.txt$")).match(exported.fileName()).hasMatch());
    EXPECT_EQ(toast(), "Exported");

    // Delete removes every selected text, the hidden ones and both equal copies included.
    click(page, "memoryDeleteSelected");
    ASSERT_TRUE(answerChoice(QStringLiteral("Confirm")));
    // The page leaves selection mode when the delete is through, so the file is read only after
    // that. Of four memories "Apple pie" and two copies of "banana" go.
    ASSERT_TRUE(waitUntil([&] { return !page->isMultiSelectMode(); }));
    EXPECT_EQ(stored(), (QStringList{"apple tart"}));
}

TEST_F(MemoryManagementPageTest, ClearAllNeedsTheExactWord) {
    seed({QStringLiteral("a"), QStringLiteral("b")});
    auto* page = open();
    chooseMenu(page, QStringLiteral("Clear all"));
    // Differs from the accepted word only in its capital. The dialog stays open with its error, so
    // the second confirmWith can answer it.
    auto* dialog = confirmWith(QStringLiteral("Delete"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorText(), "Incorrect confirmation word");
    EXPECT_EQ(stored().size(), 2);
    confirmWith(QStringLiteral("delete"));
    ASSERT_TRUE(waitUntil([&] { return page->memories().isEmpty(); }));
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("memoryEmpty"))->isVisible());
}

TEST_F(MemoryManagementPageTest, DraggingByTheHandleWritesTheNewOrderWithoutReloading) {
    seed({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")});
    auto* page = open();
    chooseMenu(page, QStringLiteral("Reorder"));
    ASSERT_TRUE(page->isReorderMode());
    QList<QLabel*> handles;
    for (auto* h : page->findChildren<QLabel*>(QStringLiteral("memoryDragHandle")))
        if (h->isVisible()) handles << h;
    // Compared in global coordinates, because a handle's own y is relative to its parent and says
    // nothing about the order of the rows.
    std::sort(handles.begin(), handles.end(),
              [](QLabel* a, QLabel* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    ASSERT_EQ(handles.size(), 4);
    // "one" dropped below "three": the slot after "three" is 3, which lands at index 2.
    const QList<SwipeRow*> shown = rows(page);
    // Two pixels above the third row's lower edge, well past its middle, so the drop counts as
    // below it. Taking "one" out of index 0 moves the others up, hence slot 3 becomes index 2.
    const QPoint below = shown[2]->mapToGlobal(QPoint(10, shown[2]->height() - 2));
    mouse(handles[0], QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    // The release goes to the handle that took the press, so the target is converted to its
    // coordinates. No move event is sent, so the release position alone decides the slot.
    mouse(handles[0], QEvent::MouseButtonRelease, handles[0]->mapFromGlobal(below), Qt::NoButton);
    const QStringList expected{"two", "three", "one", "four"};
    QStringList shownOrder;
    // Read without waiting: the page has to change its own list while handling the release, before
    // the file is known to be written.
    for (const MemoryItem& m : page->memories()) shownOrder << m.content;
    EXPECT_EQ(shownOrder, expected) << "redrawn at once";
    ASSERT_TRUE(waitUntil([&] { return stored() == expected; }));
    // Parses the file itself, because stored() gives only the texts and not the order field.
    // Unreadable JSON becomes a null value, which the array check catches before any indexing.
    const Json file = parseJson(fileBytes(env->documentsPath() + QStringLiteral("/memories/") + kMemoryChat +
                                          QStringLiteral(".json")))
                          .value_or(Json());
    ASSERT_TRUE(file.is_array());
    EXPECT_EQ(file[0]["content"], "two");
    // "two" was seeded second, so its order field has to be rewritten along with its place in the
    // array.
    EXPECT_EQ(file[0]["order"], 0);
    EXPECT_EQ(file[2]["content"], "one");

    click(page, "memoryReorderDone");
    EXPECT_FALSE(page->isReorderMode());
}

}  // namespace
}  // namespace vorel::test
