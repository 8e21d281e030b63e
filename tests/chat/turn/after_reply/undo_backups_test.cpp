/*
 * Drives a turn's undo through real files and notebook rows: the tests back up the memory and
 * knowledge-book files, change them as a turn would, then restore, cancel or delete the backup.
 * The shared turn state holds a copy path and an "existed" flag for each file, while the tests
 * store the notebook's old rows there themselves as a snapshot. The backup has to come before the
 * change, because a restore is offered only when the present state differs from the recorded one.
 * Scripted answers replace the dialogs, and counters tell how often each kind was shown.
 */
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"
#include "support/task_failure.h"
#include "support/turn_fixture.h"

#include "chat/turn/undo_backups.h"
#include "storage/db/db_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vorel;

namespace {

using Action = UndoBackups::StateBackupAction;

class UndoTest : public test::TurnTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, and the answers are installed before the chat opens,
        // so no question meets an unscripted host.
        TurnTest::SetUp();
        // Two buttons: the undo's confirmation; three: the backup's restore prompt.
        host.answerChoice = [this](const ChatSessionHost::Question& q) {
            // The number of buttons is the only thing that tells the two dialogs apart here; a
            // third button on the confirmation would be counted as a restore prompt.
            if (q.choices.size() == 2) {
                ++confirms;
                return confirmAnswer ? 1 : 0;
            }
            ++prompts;
            // The result is a button index, not the enum's value: 0 cancels, 1 deletes the backup,
            // 2 restores.
            return answer == Action::deleteBackup ? 1 : answer == Action::restore ? 2 : 0;
        };
        // The file name set here has to match the one in bookFile() and vectorFile(), or the
        // backups would look at other files than the tests write.
        openChat({{"memory_kb_file", "memory.txt"}});
    }

    UndoBackups& undo() { return engine->undo(); }

    QString docs(const QString& rest) const { return env->documentsPath() + QLatin1Char('/') + rest; }
    QString memoryFile() const { return docs(QStringLiteral("memories/chat1.json")); }
    QString bookFile() const { return docs(QStringLiteral("vectorBook/memory.txt")); }
    QString vectorFile() const { return docs(QStringLiteral("vectorBook/memory.txt.vector.json")); }
    QString undoFolder() const { return env->temporaryPath() + QStringLiteral("/vorel_undo/chat1"); }

    // Returns void because ASSERT_TRUE needs that; a failed open ends only this helper, and the
    // calling test runs on.
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        // The marker keeps a file that cannot be opened distinct from an empty one, which reads as
        // no bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The flags select knowledge text, knowledge vectors and long-term memory, in that order; an
    // empty failure text means the backup finished without an error.
    void backup(bool text, bool vectors, bool memory) {
        EXPECT_EQ(test::failureOf(undo().createStateBackup(text, vectors, memory)), QString());
    }
    bool restorable() { return QCoro::waitFor(undo().hasRestorableStateBackup()); }
    void handleUndo() { EXPECT_EQ(test::failureOf(undo().handleUndo(QStringLiteral("2"))), QString()); }

    void setRow(const QString& key, const QString& value) {
        QCoro::waitFor(env->stores().notebook().setKvData(QStringLiteral("chat1"), QStringLiteral("character"), key, value));
    }
    void deleteRow(const QString& key) {
        QCoro::waitFor(env->stores().notebook().deleteKvDataByKey(QStringLiteral("chat1"), QStringLiteral("character"), key));
    }
    // Uses the production reader, so a snapshot taken in a test has the same form as the rows the
    // undo compares it with.
    Json rows() {
        return QCoro::waitFor(UndoBackups::readCharacterRows(env->stores().notebook(), QStringLiteral("chat1")));
    }

    int prompts = 0;
    int confirms = 0;
    Action answer = Action::restore;
    bool confirmAnswer = true;
};

// Backups live in the chat's folder under the private temporary folder, readable by the user only.
TEST_F(UndoTest, BackupCopiesIntoThePrivateChatFolder) {
    write(memoryFile(), "[{\"content\":\"a\"}]");
    write(bookFile(), "book");
    backup(true, true, true);

    // A fatal check, since the lines below dereference all three optionals.
    ASSERT_TRUE(state().undoMemoryBackupPath && state().undoKbContentBackupPath && state().undoKbVectorBackupPath);
    EXPECT_EQ(*state().undoMemoryBackupPath, undoFolder() + QStringLiteral("/memory.json"));
    EXPECT_EQ(*state().undoKbContentBackupPath, undoFolder() + QStringLiteral("/kb_content"));
    EXPECT_EQ(*state().undoKbVectorBackupPath, undoFolder() + QStringLiteral("/kb_vector.json"));
    EXPECT_TRUE(state().undoMemoryExisted);
    EXPECT_TRUE(state().undoKbContentExisted);
    // The vector file was never written, yet its copy path is recorded: the path together with a
    // false flag means "absent before the turn", which a restore answers by deleting.
    EXPECT_FALSE(state().undoKbVectorExisted);
    EXPECT_EQ(read(*state().undoMemoryBackupPath), "[{\"content\":\"a\"}]");
    EXPECT_EQ(read(*state().undoKbContentBackupPath), "book");
    EXPECT_FALSE(QFile::exists(*state().undoKbVectorBackupPath));

    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& dir :
         {undoFolder(), env->temporaryPath() + QStringLiteral("/vorel_undo"), env->temporaryPath()}) {
        SCOPED_TRACE(dir.toStdString());
        const auto perms = QFileInfo(dir).permissions();
        EXPECT_EQ(perms & owner, owner);
        // Qt reports the current user's rights in separate User bits next to the Owner bits, so
        // both sets are masked out; whatever is left belongs to the group or to others.
        EXPECT_EQ(perms & ~(owner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), 0)
            << "no access for group or others";
    }
}

// A chat id that would leave the undo folder names no folder: nothing is copied anywhere.
TEST_F(UndoTest, UnsafeChatIdGetsNoBackup) {
    // Joined to the undo folder, this id would resolve to "escape" directly under the temporary
    // folder, the very path checked below.
    state().chatRecord["id"] = "../escape";
    write(docs(QStringLiteral("memories/x.json")), "x");
    backup(true, true, true);
    EXPECT_FALSE(state().undoMemoryBackupPath.has_value());
    EXPECT_FALSE(undo().getUndoBackupDir().has_value());
    EXPECT_FALSE(QFileInfo::exists(env->temporaryPath() + QStringLiteral("/escape")));
    EXPECT_FALSE(restorable());
}

// Identical files and unchanged notebook rows: the undo asks nothing more.
TEST_F(UndoTest, IdenticalStateShowsNoRestoreDialog) {
    write(memoryFile(), "[]");
    write(bookFile(), "book");
    write(vectorFile(), "[]");
    setRow(QStringLiteral("Alice"), QStringLiteral("a"));
    backup(true, true, true);
    // The backup call covers files only, so the notebook's state is recorded by hand, after the
    // last row is set.
    state().roleNotebookSnapshot = rows();

    EXPECT_FALSE(restorable());
    handleUndo();
    EXPECT_TRUE(state().undoTriggered);
    EXPECT_EQ(prompts, 0);

    // Nothing backed up at all: no dialog either.
    undo().resetUndoBackupState();
    // The first undo asked nothing although a backup existed; this one runs with no recorded
    // state, and the prompt count has to stay 0.
    handleUndo();
    EXPECT_EQ(prompts, 0);
}

// A memory file the turn created is removed by the restore; the undo folder goes with it.
TEST_F(UndoTest, RestoreDeletesAFileCreatedByTheTurn) {
    // Taken while no memory file exists, so the false flag, not a copy, is what later tells the
    // restore to delete.
    backup(false, false, true);
    EXPECT_FALSE(state().undoMemoryExisted);
    QCoro::waitFor(MemoryService().saveMemory(QStringLiteral("chat1"), {QStringLiteral("likes tea")}, false));
    ASSERT_TRUE(QFile::exists(memoryFile()));
    EXPECT_TRUE(restorable());

    handleUndo();
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(QFile::exists(memoryFile()));
    EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()), QStringLiteral("Undo: long-term memory restored"));
    EXPECT_FALSE(QFileInfo::exists(undoFolder()));
    EXPECT_FALSE(state().undoMemoryBackupPath.has_value()) << "the backup state is forgotten";
}

// Changed knowledge-book files get their bytes back; a vector file the turn created goes away.
TEST_F(UndoTest, RestorePutsKnowledgeBookFilesBack) {
    write(bookFile(), "old");
    backup(true, true, false);
    write(bookFile(), "old\n===[VOrel]===\nnew");
    write(vectorFile(), "[{\"content\":\"new\"}]");

    // Called directly, without the prompt, to see which parts report a restore; one knowledge flag
    // stands for both the text and the vector file.
    const auto result = QCoro::waitFor(undo().restoreStateBackup());
    EXPECT_TRUE(result.knowledgeRestored);
    EXPECT_FALSE(result.memoryRestored);
    EXPECT_FALSE(result.notebookRestored);
    EXPECT_EQ(read(bookFile()), "old");
    EXPECT_FALSE(QFile::exists(vectorFile()));
}

// Rows the turn added are deleted, changed rows get their old value, deleted rows come back.
TEST_F(UndoTest, RestorePutsTheNotebookBack) {
    setRow(QStringLiteral("Alice"), QStringLiteral("{\"age\":30}"));
    setRow(QStringLiteral("Bob"), QStringLiteral("bob"));
    setRow(QStringLiteral("Carol"), QStringLiteral("carol"));
    state().roleNotebookSnapshot = rows();

    setRow(QStringLiteral("Alice"), QStringLiteral("{\"age\":31}"));
    deleteRow(QStringLiteral("Carol"));
    setRow(QStringLiteral("Dan"), QStringLiteral("dan"));
    // No file was backed up here, so the differing notebook rows alone make the state restorable.
    EXPECT_TRUE(restorable());

    handleUndo();
    EXPECT_EQ(prompts, 1);
    // Alice returns from 31 to 30, Carol is back, Dan is gone, and Bob, whom the turn never
    // touched, is unchanged.
    EXPECT_EQ(rows(), Json({{"Alice", "{\"age\":30}"}, {"Bob", "bob"}, {"Carol", "carol"}}));
    EXPECT_EQ(ToastUtils::rememberedText().value_or(QString()), QStringLiteral("Undo: role notebook restored"));
    EXPECT_FALSE(state().roleNotebookSnapshot.has_value());
}

// "Cancel" keeps the copies for now; "Delete undo backup" removes them without restoring.
TEST_F(UndoTest, CancelKeepsAndDeleteDropsTheBackup) {
    write(memoryFile(), "before");
    backup(false, false, true);
    // Without this change the file would equal its copy and no prompt would appear.
    write(memoryFile(), "after");

    answer = Action::cancel;
    handleUndo();
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(QFile::exists(undoFolder() + QStringLiteral("/memory.json")));
    EXPECT_TRUE(state().undoMemoryBackupPath.has_value());

    answer = Action::deleteBackup;
    // The second prompt can appear only because the cancel left both the copy and the recorded
    // state in place.
    handleUndo();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(read(memoryFile()), "after");
    EXPECT_FALSE(QFileInfo::exists(undoFolder()));
    EXPECT_FALSE(state().undoMemoryBackupPath.has_value());
}

// A copy left by an earlier turn never passes for this turn's backup.
TEST_F(UndoTest, StaleCopyOfAnEarlierTurnIsRemoved) {
    write(memoryFile(), "earlier");
    backup(false, false, true);
    // With the source gone, the second backup has nothing to copy; a leftover "earlier" copy would
    // look like content to put back.
    QFile::remove(memoryFile());
    undo().resetUndoBackupState();

    backup(false, false, true);
    EXPECT_FALSE(state().undoMemoryExisted);
    EXPECT_FALSE(QFile::exists(undoFolder() + QStringLiteral("/memory.json")));
    EXPECT_FALSE(restorable());
}

// A knowledge-book copy that vanished makes the restore fail as a whole; a vanished memory copy
// is only skipped and makes nothing restorable.
TEST_F(UndoTest, MissingCopies) {
    write(bookFile(), "old");
    backup(true, false, false);
    write(bookFile(), "new");
    // The state still says the book existed, so the restore knows that a copy is due and finds
    // none.
    QFile::remove(*state().undoKbContentBackupPath);
    EXPECT_FALSE(restorable());
    const auto failed = QCoro::waitFor(undo().restoreStateBackup());
    EXPECT_FALSE(failed.knowledgeRestored || failed.memoryRestored || failed.notebookRestored);
    // The failed restore leaves the present text alone; treating the lost copy as "absent before"
    // would have deleted the book.
    EXPECT_EQ(read(bookFile()), "new");

    // Clears the knowledge part, so that its missing copy cannot fail the memory half of the test
    // as well.
    undo().resetUndoBackupState();
    write(memoryFile(), "old");
    backup(false, false, true);
    QFile::remove(*state().undoMemoryBackupPath);
    const auto skipped = QCoro::waitFor(undo().restoreStateBackup());
    EXPECT_FALSE(skipped.memoryRestored);
}

// The undo needs the user's yes; on yes it stops the turn's post-processing.
TEST_F(UndoTest, ConfirmGatesTheUndo) {
    confirmAnswer = false;
    EXPECT_EQ(test::failureOf(undo().confirmAndUndo(QStringLiteral("2"))), QString());
    // The question was shown, so it is the answer 0 that held the undo back.
    EXPECT_EQ(confirms, 1);
    EXPECT_FALSE(state().undoTriggered);

    confirmAnswer = true;
    EXPECT_EQ(test::failureOf(undo().confirmAndUndo(QStringLiteral("2"))), QString());
    EXPECT_EQ(confirms, 2);
    EXPECT_TRUE(state().undoTriggered);

    // A closed page asks nothing and undoes nothing.
    state().undoTriggered = false;
    // The flag was cleared just before, so a true value at the end could come only from this last
    // call; the confirmation count stays at 2.
    host.close(*session);
    EXPECT_EQ(test::failureOf(undo().confirmAndUndo(QStringLiteral("2"))), QString());
    EXPECT_EQ(confirms, 2);
    EXPECT_FALSE(state().undoTriggered);
}

// The MD5 of "abc" is a well-known test value; a missing file gives no digest instead of the
// digest of empty content.
TEST_F(UndoTest, DigestIsLowerCaseMd5OrNothing) {
    write(docs(QStringLiteral("d.txt")), "abc");
    EXPECT_EQ(UndoBackups::digestFileIfExists(docs(QStringLiteral("d.txt"))),
              std::optional<QString>(QStringLiteral("900150983cd24fb0d6963f7d28e17f72")));
    EXPECT_FALSE(UndoBackups::digestFileIfExists(docs(QStringLiteral("none.txt"))).has_value());
}

}  // namespace
