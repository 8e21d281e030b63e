// What the preview tells of an archive, the one rule that names its items, and its errors.
#include "backup_fixture.h"

using namespace vorel;
using namespace vorel::test;

namespace {

// Seeds the environment before each test, so a test can call createArchive straight away. Nothing
// is reset within a test: archives made one after another come from the same data, which the
// comparison of two previews relies on.
class BackupPreviewTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        seedSource(*env);
    }
    // Collects one key of each item in list order, so a single comparison checks the order, the
    // number of items and their values together.
    static QStringList field(const Json& list, const char* key) {
        QStringList out;
        for (const Json& item : list) out << jsonText(item, key);
        return out;
    }
};

TEST_F(BackupPreviewTest, DescribesEveryCategory) {
    const Json p = previewOf(*env, createArchive(*env));
    EXPECT_TRUE(p["hasDatabase"].get<bool>());
    EXPECT_EQ(p["dbChatCount"], 2);
    EXPECT_EQ(p["dbChatIds"].dump(), R"(["c1","c2"])");
    // Comparing the dumped text also pins the order of the keys. The count is 2 although c1 has
    // three message rows: the third is marked deleted and is not counted.
    EXPECT_EQ(p["chats"][0].dump(),
              R"({"id":"c1","title":"First","roleName":"Alice","messageCount":2,"fromDatabase":true})");
    EXPECT_EQ(p["chats"][1]["roleName"], "Unknown role");
    EXPECT_EQ(p["fileChatIds"].dump(), "[]");  // archived topics are not chats
    EXPECT_EQ(p["missingChats"].dump(), R"(["c1","c2"])");
    EXPECT_EQ(field(p["apiConfigs"], "name"), QStringList({"Main", "Second"}));
    EXPECT_FALSE(p.dump().find("secret") != std::string::npos) << "no key reaches the preview";
    EXPECT_EQ(field(p["injectedPrompts"], "name"), QStringList({"T1", "P2"}));
    // Stories are named by their files; knowledge books and their side files share the book's id.
    EXPECT_EQ(field(p["stories"], "id"), QStringList({"1718000000000_1234", "1718000000001_5678"}));
    EXPECT_EQ(p["stories"][1]["author"], "Unknown Author");
    EXPECT_EQ(field(p["knowledgeBooks"], "id"), QStringList({"lore", "lore", "my_book"}));
    // The size is ready-made text in KB with two decimals, not a number of bytes.
    EXPECT_EQ(p["knowledgeBooks"][0]["size"], "0.01 KB");
    EXPECT_EQ(p["knowledgeBooks"][1]["type"], "json");
    EXPECT_EQ(p["eventBooks"].dump(), R"([{"id":"eb1","name":"Quest","description":"","author":"","eventCount":2}])");
    EXPECT_EQ(field(p["memories"], "chatId"), QStringList({"c1", "c2"}));
    EXPECT_EQ(field(p["kvdata"], "key"), QStringList({"k1", "k2"}));
    // Home addresses are identified by their place in the list, counted from 0 and written as
    // text. That text is what a selection uses to tick one of them.
    EXPECT_EQ(p["homeSettings"].dump(), R"([{"id":"0","name":"Unnamed API","url":"https://a.example/oc"},)"
                                        R"({"id":"1","name":"Unnamed API","url":"https://b.example/oc"}])");
    // The access key field stays in the object but is blank, so its presence says nothing about
    // whether a key was set.
    EXPECT_EQ(p["momentsConfigs"][0].dump(),
              R"({"id":"moments_config","name":"Moments Config","maxChatRecords":30,"enableImageGeneration":true,)"
              R"("unsplashAccessKey":"","selectedApiId":"api1"})");
    EXPECT_EQ(p["momentsConfigs"][1]["totalMoments"], 1);
    EXPECT_EQ(p["mediaFiles"].dump(), "[]");
    EXPECT_FALSE(QFileInfo::exists(docs(*env, ".backup_work/preview")));
}

// With a password or without, the preview shows the same (no key in either); it says only whether
// the archive carries the keys, which the protected one does.
TEST_F(BackupPreviewTest, EqualWithAndWithoutPasswordButForWhetherTheKeysAreIn) {
    // Both archives come from the same unchanged data, so a difference between the previews can
    // come only from making or protecting the archive.
    Json plain = previewOf(*env, createArchive(*env));
    Json locked = previewOf(*env, createArchive(*env, QStringLiteral("密码一")), QStringLiteral("密码一"));
    EXPECT_EQ(plain["apiKeysIncluded"], false);
    EXPECT_EQ(locked["apiKeysIncluded"], true);
    EXPECT_TRUE(BackupPreviewer::lacksApiKeys(plain));
    EXPECT_TRUE(BackupPreviewer::carriesApiKeys(locked));
    for (Json* p : {&plain, &locked}) {
        // Size and time belong to the archive file rather than its content and may differ between
        // two archives. They go before the comparison, as does the flag already checked above.
        p->erase("size");
        p->erase("timestamp");
        p->erase("apiKeysIncluded");
    }
    EXPECT_EQ(plain.dump(), locked.dump());
}

TEST_F(BackupPreviewTest, FailuresHaveTheirKind) {
    // One protected archive serves three calls: no password, a wrong one and the right one. The
    // first two must give different kinds, so that a caller can tell asking for a password from
    // asking again.
    const QString locked = createArchive(*env, QStringLiteral("right"));
    EXPECT_EQ(previewFailure(*env, locked), BackupError::Kind::PasswordNeeded);
    EXPECT_EQ(previewFailure(*env, locked, QStringLiteral("wrong")), BackupError::Kind::WrongPassword);
    EXPECT_EQ(previewFailure(*env, locked, QStringLiteral("right")), std::nullopt);
    // A password for an archive without encryption is ignored.
    EXPECT_EQ(previewFailure(*env, createArchive(*env), QStringLiteral("any")), std::nullopt);

    QTemporaryDir dir;
    const QString noIndex = dir.path() + "/noindex.zip";
    // A well-formed zip with an entry but no index.json. It separates an archive that opens but is
    // no backup from a file that cannot be opened, which gives Failed below.
    ZipWriter::write(noIndex, {{"chats/a.json", {}, "{}"}}, {});
    QString message;
    EXPECT_EQ(previewFailure(*env, noIndex, std::nullopt, &message), BackupError::Kind::NoIndex);
    EXPECT_EQ(message, "Invalid backup file: no index file");
    EXPECT_EQ(previewFailure(*env, dir.path() + "/missing.zip"), BackupError::Kind::Failed);
    // Runs after successes and failures alike: the archives made here stay, and no working folder
    // of a preview remains beside them.
    EXPECT_EQ(QDir(docs(*env, ".backup_work")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"archives"});
}

// Pure functions, so no environment is needed. A book's id loses the vector suffix first and then
// its last extension: "lore.txt.vector.json" becomes "lore.txt", then "lore", while "a.b.txt"
// keeps its inner dot. A selection key is the id, a colon and a label, with "unnamed" where there
// is no label; idPart cuts at the first colon.
TEST(BackupSelectionTest, ItemIdsAndSelectionKeys) {
    struct Case {
        const char* name;
        QString got;
        QString want;
    };
    const Case cases[] = {
        {"story file", BackupSelection::storyItemId("1718000000000_1234.json"), "1718000000000_1234"},
        {"book", BackupSelection::bookItemId("my_book.txt"), "my_book"},
        {"book with dots", BackupSelection::bookItemId("a.b.txt"), "a.b"},
        {"vector side file", BackupSelection::bookItemId("lore.txt.vector.json"), "lore"},
        {"book without extension", BackupSelection::bookItemId("notes"), "notes"},
        {"event book", BackupSelection::eventBookItemId("eb1.json"), "eb1"},
        {"name", BackupSelection::selectionKey(Json::parse(R"({"id":"a1","name":"Main"})")), "a1:Main"},
        {"title", BackupSelection::selectionKey(Json::parse(R"({"id":"s","title":"T"})")), "s:T"},
        {"file name", BackupSelection::selectionKey(Json::parse(R"({"id":"b","fileName":"f.txt"})")), "b:f.txt"},
        {"number id", BackupSelection::selectionKey(Json::parse(R"({"id":7})")), "7:unnamed"},
        {"no id", BackupSelection::selectionKey(Json::parse(R"({"name":"x"})")), ":x"},
        {"id part", BackupSelection::idPart("a:b:c"), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // Covers the three shapes a category can have: ticks that are partly on, an empty object, and
    // ticks that are all off. The result must keep "no choice made" (nullopt) apart from "nothing
    // chosen" (an empty set), since the first restores all items and the second none.
    const Json detailed =
        Json::parse(R"({"chats":{"c1:First":true,"c2:Second":false},"stories":{},"kvdata":{"1:k":false}})");
    EXPECT_EQ(BackupSelection::chosenIds(detailed, "chats"), QSet<QString>{"c1"});
    EXPECT_EQ(BackupSelection::chosenIds(detailed, "stories"), std::nullopt);  // no item choices: all
    EXPECT_EQ(BackupSelection::chosenIds(detailed, "roleConfigs"), std::nullopt);
    EXPECT_EQ(BackupSelection::chosenIds(detailed, "kvdata"), QSet<QString>{});  // all unticked: none
}

}  // namespace
