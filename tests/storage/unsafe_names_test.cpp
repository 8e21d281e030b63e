// Ids and names from records, imports and the cloud become file names: none may leave its folder.
#include "storage/recycle_bin_service.h"
#include "storage/safe_path.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/story_store.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"

#include <QDirIterator>

using namespace vorel;

namespace {

class UnsafeNamesTest : public test::AppTest {
protected:
    // Every file under the test root except the preference file.
    QStringList allFiles() {
        QStringList out;
        // Hidden files are listed as well, so a stray file whose name starts with a dot would not
        // go unnoticed.
        QDirIterator it(env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (!p.endsWith("preferences.json")) out << QDir(env->root()).relativeFilePath(p);
        }
        // Directory iteration has no fixed order; sorting lets two snapshots be compared directly.
        out.sort();
        return out;
    }
};

}  // namespace

TEST_F(UnsafeNamesTest, SafeComponentAndInsideChecks) {
    // Dots are refused only when they are the whole name, so "..x" passes. Both kinds of slash and
    // a null character are refused inside a name; the null is joined in as a QChar because a plain
    // literal would end there.
    struct Row {
        QString name;
        bool safe;
    } rows[] = {
        {"abc", true}, {"a.b.json", true}, {"..x", true},  {"", false},     {".", false},
        {"..", false}, {"../x", false},    {"a/b", false}, {"a\\b", false}, {QString("a") + QChar(0) + "b", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(SafePath::isSafeComponent(row.name), row.safe);
    }
    EXPECT_TRUE(SafePath::isInside("/x/Documents", "/x/Documents/a"));
    // The folder counts as inside itself.
    EXPECT_TRUE(SafePath::isInside("/x/Documents", "/x/Documents"));
    // A bare prefix comparison would accept Documents2, so the match has to end at a path
    // separator.
    EXPECT_FALSE(SafePath::isInside("/x/Documents", "/x/Documents2/a"));
    // The text starts with the folder, but the path has to be resolved first: it ends up in
    // /x/etc.
    EXPECT_FALSE(SafePath::isInside("/x/Documents", "/x/Documents/../etc"));

    // A link inside the folder that leads out of it is not inside.
    const QString docs = env->documentsPath();
    QDir().mkpath(env->root() + "/outside");
    ASSERT_TRUE(QFile::link(env->root() + "/outside", docs + "/link"));
    // file.json doesn't exist, so the check has to resolve the link in the part of the path that
    // does.
    EXPECT_FALSE(SafePath::isInside(docs, docs + "/link/file.json"));
}

TEST_F(UnsafeNamesTest, EveryFileOperationRefusesAnIdThatLeavesItsFolder) {
    auto rows = std::make_shared<test::FakeChatRowStore>();
    // Set before the stores are fetched, so that the chat calls below end up in the fake's map.
    env->useChatRows(rows);
    AppStores& s = env->stores();
    const QString bad = "../x";
    const QString docs = env->documentsPath();
    // The folders must exist. Otherwise an operation could fail merely because its folder is
    // missing, and the refusals would prove nothing.
    QDir().mkpath(docs + "/vectorBook");
    QDir().mkpath(docs + "/chats/c1/history");
    test::writeFile(docs + "/x.json", "{}");  // what "../x" + ".json" would reach from a record folder
    // The same bait for the folder of one chat: "../x" from chats/c1 would reach chats/x.json.
    test::writeFile(docs + "/chats/x.json", "{}");
    // Taken after the bait files are written and compared at the very end.
    const QStringList before = allFiles();

    const Json messages = Json::parse(R"([{"role":"user","content":"a"}])");
    EXPECT_FALSE(test::failureOf(s.chatHistories().saveChatHistory(bad, messages, "t")).isEmpty());
    EXPECT_FALSE(test::failureOf(s.chatHistories().updateChatHistoryTitle("c1", bad, "t")).isEmpty());
    EXPECT_FALSE(test::failureOf(s.chatHistories().deleteChatHistory("c1", bad)).isEmpty());
    EXPECT_FALSE(test::failureOf(s.chatHistories().deleteChatHistory(bad, "x")).isEmpty());
    EXPECT_FALSE(test::failureOf(s.chatHistories().loadChatHistory("c1", bad)).isEmpty());
    EXPECT_FALSE(test::failureOf(s.chatHistories().clearAllChatHistories(bad)).isEmpty());
    // These two reads report a bad id as nothing found, while the other history calls fail.
    EXPECT_FALSE(QCoro::waitFor(s.chatHistories().getChatHistory("c1", bad)).has_value());
    EXPECT_TRUE(QCoro::waitFor(s.chatHistories().getChatHistories(bad)).empty());

    Json book = Json::parse(R"({"id":"../x","meta":{}})");
    // Event books refuse by answering false, so their result is checked instead of a failure.
    EXPECT_FALSE(QCoro::waitFor(s.eventBooks().saveEventBook(book)));
    EXPECT_FALSE(QCoro::waitFor(s.eventBooks().updateEventBook(book)));
    EXPECT_FALSE(QCoro::waitFor(s.eventBooks().deleteEventBook(bad)));
    EXPECT_FALSE(test::failureOf(s.stories().addStoryConfig(Json::parse(R"({"id":"../x","content":"{}"})"))).isEmpty());
    EXPECT_FALSE(test::failureOf(s.stories().deleteStoryConfig(Json::parse(R"({"id":"../x"})"))).isEmpty());

    // Besides paths that climb out, the bare parent folder and the empty name are tried, since
    // neither names a file.
    for (const QString& name : {bad, QString("../x.txt"), QString(".."), QString("")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().createEmptyKnowledgeBook(name)).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().updateKnowledgeBookContent(name, "x")).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().appendKnowledgeBookContent(name, {"x"})).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().readKnowledgeBookContent(name)).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().deleteKnowledgeBook(name)).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().saveVectorizedContent(name, Json::array())).isEmpty());
        // Here the old name is fine and only the new one is bad, so the target of a rename must be
        // checked too.
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().renameVectorizedFile("k.txt", name)).isEmpty());
        EXPECT_FALSE(test::failureOf(s.knowledgeBooks().getFileSize(name)).isEmpty());
    }
    // The import takes a path, not a name; this one ends in "..", which leaves no usable file
    // name.
    EXPECT_FALSE(test::failureOf(s.knowledgeBooks().addKnowledgeBook(docs + "/..")).isEmpty());

    // The chat row still goes (its id is no path); the legacy file it would name is not touched,
    // and the bin entry stays inside the bin.
    QCoro::waitFor(s.chats().saveChatRecord(Json::parse(R"({"id":"../x"})")));
    EXPECT_TRUE(QCoro::waitFor(s.chats().deleteChatRecord(bad)));
    EXPECT_EQ(rows->chats.count(bad), 0u);
    const Json entries = QCoro::waitFor(RecycleBinService::instance().getDeletedConversations());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], "../x");
    // The slash of the id is replaced, so "../x" becomes ".._x" and the entry is a single file
    // name. The original id survives in the entry's data.
    EXPECT_TRUE(QFileInfo(toQ(entries[0]["file_path"].get<std::string>())).fileName().startsWith(".._x_"));
    // Removes the entry made above, which would otherwise show up as a new file in the last
    // comparison.
    QCoro::waitFor(RecycleBinService::instance().emptyRecycleBin());

    auto& bin = RecycleBinService::instance();
    // The file exists and lies under the documents folder, but not in the bin, so its location
    // alone must lead to the refusal.
    EXPECT_FALSE(test::failureOf(bin.deletePermanently(docs + "/x.json")).isEmpty());
    // This path begins with the bin's folder but leads back out to the bait file.
    EXPECT_FALSE(test::failureOf(bin.restoreConversation(docs + "/recycle_bin/../x.json", nullptr)).isEmpty());

    // Compares names, not contents: no file was created anywhere under the root, and no bait file
    // was deleted or moved.
    EXPECT_EQ(allFiles(), before);
}
