/*
 * Checks how deleted conversations and roles are kept, listed and restored. Moving a record to the
 * bin writes it to a JSON file of its own, with a deletion time and a type added. Listing reads
 * these files back and adds each file's path, which is then the handle for restoring or deleting
 * the entry. Restoring strips the added keys, hands the record to a save callback if one is given,
 * and removes the entry only after that has succeeded. The service is one shared instance, and the
 * tests look into its folder directly to see what it wrote.
 */
#include "storage/recycle_bin_service.h"
#include "storage/record_clock.h"
#include "storage/storage_error.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/role_store.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QTest>

using namespace vorel;

namespace {

class RecycleBinServiceTest : public test::AppTest {
protected:
    RecycleBinService& bin() { return RecycleBinService::instance(); }
    QString binDir() { return env->documentsPath() + "/recycle_bin"; }
};

}  // namespace

TEST_F(RecycleBinServiceTest, EntriesAreNamedByIdAndTimeAndListedByType) {
    // Taken before the move, so the time in the file name must not be earlier than this.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCoro::waitFor(bin().moveToRecycleBin(Json::parse(R"({"id":"abc","title":"T","messages":[{"id":"1"}]})")));
    QCoro::waitFor(bin().moveRoleToRecycleBin(Json::parse(R"({"id":"r1","name":"Role"})")));
    // Sorted by name, which puts abc_ before role_: files[0] is the conversation and files[1] the
    // role.
    const QStringList files = QDir(binDir()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(QRegularExpression("^abc_\\d{13}\\.json$").match(files[0]).hasMatch()) << files[0].toStdString();
    // Skips the four characters of "abc_" and takes the thirteen digits of the time in
    // milliseconds.
    EXPECT_GE(files[0].mid(4, 13).toLongLong(), before);
    EXPECT_TRUE(QRegularExpression("^role_r1_\\d{13}\\.json$").match(files[1]).hasMatch()) << files[1].toStdString();

    const QByteArray stored = test::fileBytes(binDir() + "/" + files[0]);
    const Json entry = Json::parse(stored.toStdString());
    // The record keeps its own key order and the two added keys come last. The deletion time is
    // read from the entry, as the test cannot know it beforehand.
    EXPECT_EQ(stored.toStdString(), R"({"id":"abc","title":"T","messages":[{"id":"1"}],"deleted_at":")" +
                                        entry["deleted_at"].get<std::string>() + R"(","type":"conversation"})");

    // The type alone decides the kind; a file without deleted_at takes its modification time;
    // a corrupt file, another extension and a folder are skipped.
    test::writeFile(binDir() + "/role_x_1.json", R"({"id":"x","type":"conversation"})");
    {
        // Written after "abc" was binned, but file times can be coarser than its deleted_at: make
        // the order certain.
        QFile later(binDir() + "/role_x_1.json");
        // ReadWrite keeps the content just written; opening with WriteOnly alone would empty the
        // file.
        ASSERT_TRUE(later.open(QIODevice::ReadWrite));
        ASSERT_TRUE(later.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    test::writeFile(binDir() + "/broken.json", "{broken");
    test::writeFile(binDir() + "/notes.txt", "x");
    QDir().mkpath(binDir() + "/sub.json");
    const Json conversations = QCoro::waitFor(bin().getDeletedConversations());
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0]["id"], "x") << "newest first: the file written last, by its modification time";
    EXPECT_EQ(conversations[1]["id"], "abc");
    EXPECT_TRUE(RecordClock::parseIso(jsonText(conversations[0], "deleted_at")).isValid());
    EXPECT_EQ(conversations[1]["file_path"], toStd(QFileInfo(binDir() + "/" + files[0]).absoluteFilePath()));
    const Json roles = QCoro::waitFor(bin().getDeletedRoles());
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0]["name"], "Role");
    // file_path belongs to the listing only and is not written into the entry.
    EXPECT_FALSE(QString::fromUtf8(test::fileBytes(binDir() + "/" + files[0])).contains("file_path"));

    // Every file goes, the corrupt one and notes.txt included, while the folder sub.json stays.
    QCoro::waitFor(bin().emptyRecycleBin());
    EXPECT_TRUE(QDir(binDir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(binDir() + "/sub.json").exists());
}

TEST_F(RecycleBinServiceTest, RestoreDeletesTheEntryOnlyAfterTheRecordWasSaved) {
    QCoro::waitFor(bin().moveToRecycleBin(Json::parse(R"({"id":"","messages":[{"id":"1","content":"m"}]})")));
    const QString path = toQ(QCoro::waitFor(bin().getDeletedConversations())[0]["file_path"].get<std::string>());

    // The co_return is never reached, but it makes the lambda a coroutine. The error is then kept
    // in the task and thrown where the task is awaited, as with a real save that fails.
    auto failingSave = [](Json) -> QCoro::Task<void> {
        throw StorageError("Save chat record failed: disk full");
        co_return;
    };
    EXPECT_EQ(test::failureOf(bin().restoreConversation(path, failingSave)), "Save chat record failed: disk full");
    EXPECT_TRUE(QFile::exists(path)) << "a failed save leaves the entry in the bin";

    Json saved;
    auto save = [&saved](Json record) -> QCoro::Task<void> {
        saved = record;
        co_return;
    };
    const Json restored = QCoro::waitFor(bin().restoreConversation(path, save));
    // The caller gets the same record that was handed to the save, with its new id and time.
    EXPECT_EQ(restored, saved);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(restored.contains("deleted_at") || restored.contains("type") || restored.contains("file_path"));
    EXPECT_GT(jsonText(restored, "id").toLongLong(), 1700000000000LL) << "an empty id gets a clock id";
    EXPECT_TRUE(restored.contains("updated_at"));
    EXPECT_EQ(restored["messages"].dump(), R"([{"id":"1","content":"m"}])");

    // The successful restore removed the file, so the same path now fails with an error that names
    // it.
    EXPECT_EQ(test::failureOf(bin().restoreConversation(path, save)), "Recycle bin file not found: " + path);
    QCoro::waitFor(bin().deletePermanently(path));  // a missing entry is no error
}

TEST_F(RecycleBinServiceTest, RestoredRolesAreTextMapsAndDeletedRolesGoThroughTheBin) {
    RoleStore& s = env->stores().roles();
    test::storeRoles(s, Json::parse(R"([{"id":"r1","name":"A"},{"id":"r2","name":"B"}])"));
    ASSERT_TRUE(QCoro::waitFor(s.deleteRoleConfig("r1")));
    EXPECT_EQ(s.getRoleConfigs().dump(), R"([{"id":"r2","name":"B"}])");
    // An id that is not in the list gives false.
    EXPECT_FALSE(QCoro::waitFor(s.deleteRoleConfig("missing")));

    test::writeFile(binDir() + "/role_7_1.json",
                    R"({"id":7,"age":7,"bio":null,"type":"role","deleted_at":"2026-01-01T00:00:00.000"})");
    // Without a save callback the record is just returned. Its values become text: the number 7
    // turns into "7" and null into the word "null", while type and deleted_at are dropped.
    const Json restored = QCoro::waitFor(bin().restoreRole(binDir() + "/role_7_1.json", nullptr));
    EXPECT_EQ(restored.dump(), R"({"id":"7","age":"7","bio":"null"})");

    // When the bin cannot take the role, the role stays in the list.
    QDir(binDir()).removeRecursively();
    // With a plain file where the folder belongs, no entry can be created in it. The role must
    // therefore reach the bin before it leaves the list, or it would be lost here.
    test::writeFile(binDir(), "not a folder");
    EXPECT_FALSE(QCoro::waitFor(s.deleteRoleConfig("r2")));
    EXPECT_EQ(s.getRoleConfigs().size(), 1u);
}

// An id of any length can be deleted: the entry's name stays within the file system's limit while
// the entry keeps the real id, and two long ids that share their start stay apart.
TEST_F(RecycleBinServiceTest, IdsOfAnyLengthCanBeBinnedAndComeBackWhole) {
    // This character takes three bytes in UTF-8, so the id has 30000 bytes, far more than a file
    // name can hold. The twin differs in its last character alone, so names that were merely cut
    // short would be the same for both.
    const QString longId = QString(10000, QChar(u'会'));
    const QString twin = QString(9999, QChar(u'会')) + QStringLiteral("x");
    for (const QString& id : {longId, twin}) {
        Json record = Json::object();
        record["id"] = toStd(id);
        record["title"] = "Long";
        QCoro::waitFor(bin().moveToRecycleBin(record));
    }
    const QStringList files = QDir(binDir()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2);
    // Measured in bytes, since the limit of 255 counts bytes and not characters.
    for (const QString& name : files) EXPECT_LE(name.toUtf8().size(), 255) << name.size();
    const Json listed = QCoro::waitFor(bin().getDeletedConversations());
    ASSERT_EQ(listed.size(), 2u);
    QStringList ids{jsonText(listed[0], "id"), jsonText(listed[1], "id")};
    // Both entries may have been binned within the same millisecond, so the ids are compared
    // without regard to the order of the listing.
    ids.sort();
    QStringList expected{longId, twin};
    expected.sort();
    EXPECT_EQ(ids, expected);
    Json restored;
    QCoro::waitFor(bin().restoreConversation(jsonText(listed[0], "file_path"), [&](Json r) -> QCoro::Task<void> {
        restored = std::move(r);
        co_return;
    }));
    // The full id comes from the entry's content, as the file name is too short to hold it. The
    // other long id's entry stays in the bin.
    EXPECT_EQ(jsonText(restored, "id"), jsonText(listed[0], "id"));
    EXPECT_EQ(QDir(binDir()).entryList(QDir::Files).size(), 1);
}
