/*
 * Checks the memories kept for each chat as a JSON list in memories/<chat id>.json under the
 * documents folder. Tests put bytes on disk or save through the service, then compare what it
 * reads back, and often the file itself. Calls are coroutines that are run to their end before the
 * next one, except in the test that starts three together. The order field decides the sequence,
 * and changes find their memory by its text. Unreadable files are set aside, not overwritten, and
 * chat ids that could lead out of the folder are refused.
 */
#include "worldinfo/memory_service.h"

#include "core/json.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace vorel;

namespace {

const QString kChat = QStringLiteral("7d1c4b9e-2f3a-4e5d-8c6b-1a2b3c4d5e6f");

class MemoryServiceTest : public test::AppTest {
protected:
    QString memoryDir() const { return env->documentsPath() + QStringLiteral("/memories"); }
    QString filePath(const QString& chat = kChat) const {
        return memoryDir() + QLatin1Char('/') + chat + QStringLiteral(".json");
    }

    void writeFile(const QByteArray& bytes) const {
        // The folder may not exist yet, and one test removes it between cases.
        QDir().mkpath(memoryDir());
        QFile f(filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as no bytes, the same as an empty one, so a test for
    // absence has to use QFile::exists.
    QByteArray fileBytes(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray fileBytes() const { return fileBytes(filePath()); }

    QList<MemoryItem> items() const { return QCoro::waitFor(service.getMemoryItems(kChat)); }
    QStringList contents() const {
        QStringList out;
        for (const MemoryItem& i : items()) out << i.content;
        return out;
    }
    QList<int> orders() const {
        QList<int> out;
        for (const MemoryItem& i : items()) out << i.order;
        return out;
    }
    // Returns the "update" flag, which tells whether a line repeated a stored memory. It is no
    // sign of success: a first save that works gives false.
    bool save(QStringList lines, bool addTime = false, int max = MemoryService::kDefaultMaxMemories) const {
        return QCoro::waitFor(service.saveMemory(kChat, std::move(lines), addTime, max))["update"].get<bool>();
    }

    MemoryService service;
};

TEST_F(MemoryServiceTest, LegacyListIsConvertedAndRewritten) {
    writeFile(R"(["likes tea","lives in Oslo"])");
    const QList<MemoryItem> read = items();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], (MemoryItem{"likes tea", true, 0}));
    EXPECT_EQ(read[1], (MemoryItem{"lives in Oslo", true, 1}));
    // Reading alone was enough to rewrite the file; each line's place in the old list became its
    // order.
    EXPECT_EQ(fileBytes(), QByteArray(R"([{"content":"likes tea","enabled":true,"order":0},)"
                                      R"({"content":"lives in Oslo","enabled":true,"order":1}])"));
}

TEST_F(MemoryServiceTest, ReadsMissingFieldsLeniently) {
    writeFile(R"([{"content":"b","order":5},{"content":"a","enabled":false}])");
    const QList<MemoryItem> read = items();
    ASSERT_EQ(read.size(), 2);
    // "a" stands at index 1 and so sorts before "b" with its order of 5, although it comes second
    // in the file.
    EXPECT_EQ(read[0], (MemoryItem{"a", false, 1})) << "an item without order takes its index";
    EXPECT_EQ(read[1], (MemoryItem{"b", true, 5})) << "an item without enabled is enabled";
    EXPECT_EQ(QCoro::waitFor(service.getEnabledMemories(kChat)), QStringList{"b"});
    EXPECT_EQ(QCoro::waitFor(service.getMemories(kChat)), QStringList({"a", "b"}));
}

TEST_F(MemoryServiceTest, UnreadableFileReadsEmptyAndIsKeptAsideOnTheNextSave) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // One bad item makes the whole file unreadable; the good lines of the mixed list are not taken
    // over on their own.
    const Case cases[] = {
        {"object instead of a list", R"({"content":"x"})"},
        {"broken JSON", R"([{"content":"x",)"},
        {"content not text", R"([{"content":5,"order":0}])"},
        {"mixed legacy list", R"(["x",{"content":"y"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the copy set aside by the previous case, so that exactly one is counted below.
        QDir(memoryDir()).removeRecursively();
        writeFile(c.bytes);
        EXPECT_TRUE(items().isEmpty());
        EXPECT_EQ(fileBytes(), c.bytes) << "reading leaves it unchanged";

        save({"new fact"});
        EXPECT_EQ(contents(), QStringList{"new fact"});
        const QStringList aside =
            QDir(memoryDir()).entryList({kChat + QStringLiteral(".json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(fileBytes(memoryDir() + QLatin1Char('/') + aside[0]), c.bytes) << "the old bytes survive";
    }
}

TEST_F(MemoryServiceTest, SaveNumbersAfterTheHighestOrderAndReportsRepeats) {
    EXPECT_FALSE(save({"first", "second"}));
    EXPECT_EQ(orders(), QList<int>({0, 1})) << "an empty chat starts at 0";

    writeFile(R"([{"content":"a","enabled":true,"order":0},{"content":"b","enabled":false,"order":7},)"
              R"({"content":"c","enabled":true,"order":3}])");
    // New lines are numbered from the highest order, 7, not from the count: starting at 3 would
    // clash with "c". So "x" gets 8 and the second "c" gets 9.
    EXPECT_TRUE(save({"x", "c"})) << "a line equal to a memory";
    EXPECT_EQ(contents(), QStringList({"a", "c", "b", "x", "c"})) << "added again all the same";
    EXPECT_EQ(orders(), QList<int>({0, 3, 7, 8, 9}));

    EXPECT_TRUE(save({"x"}, /*addTime=*/true)) << "compared before the suffix";
    const QString last = contents().last();
    // The clock decides the digits, so only the shape is checked here; the fixed date below checks
    // the exact text and the zero padding.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^x \( Recorded at real world time: \d{4}/\d\d/\d\d \d\d:\d\d\)$)"))
                    .match(last)
                    .hasMatch())
        << last.toStdString();
    EXPECT_EQ(MemoryService::timeSuffix(QDateTime(QDate(2025, 3, 7), QTime(14, 5))),
              QStringLiteral(" ( Recorded at real world time: 2025/03/07 14:05)"));
}

TEST_F(MemoryServiceTest, SaveDropsTheLowestOrdersBeyondTheCap) {
    writeFile(R"([{"content":"o1","enabled":true,"order":1},{"content":"o5","enabled":true,"order":5},)"
              R"({"content":"o2","enabled":true,"order":2}])");
    // Three old and two new memories make five against a cap of 3. The new ones get 6 and 7,
    // orders 1 and 2 are dropped, and the survivors are not renumbered.
    save({"n1", "n2"}, false, 3);
    EXPECT_EQ(contents(), QStringList({"o5", "n1", "n2"}));
    EXPECT_EQ(orders(), QList<int>({5, 6, 7}));
}

TEST_F(MemoryServiceTest, ChangesFindTheirMemoryByText) {
    writeFile(R"([{"content":"dup","enabled":true,"order":0},{"content":"keep","enabled":true,"order":1},)"
              R"({"content":"dup","enabled":true,"order":2}])");
    QCoro::waitFor(service.updateMemoryEnabled(kChat, "dup", false));
    // The first "dup" is the one just disabled, so the new text goes to the same memory, which
    // keeps its state and its order.
    QCoro::waitFor(service.updateMemory(kChat, "dup", "changed"));
    EXPECT_EQ(items(), (QList<MemoryItem>{{"changed", false, 0}, {"keep", true, 1}, {"dup", true, 2}}))
        << "the first match only";

    const QByteArray before = fileBytes();
    QCoro::waitFor(service.updateMemory(kChat, "absent", "x"));
    // One unknown text voids the whole reordering; otherwise the memories not named here would be
    // lost.
    QCoro::waitFor(service.updateMemoryOrder(kChat, {"keep", "absent"}));
    EXPECT_EQ(fileBytes(), before) << "no match: nothing written";

    // The list given becomes the full new content, numbered from 0, so "keep" disappears.
    QCoro::waitFor(service.updateMemoryOrder(kChat, {"dup", "changed"}));
    EXPECT_EQ(items(), (QList<MemoryItem>{{"dup", true, 0}, {"changed", false, 1}})) << "unnamed memories dropped";

    QCoro::waitFor(service.updateMemoryOrder(kChat, {"dup", "dup"}));
    // Deleting takes out every memory with the text, unlike the updates above, which stop at the
    // first.
    QCoro::waitFor(service.deleteMemory(kChat, "dup"));
    EXPECT_TRUE(items().isEmpty()) << "both memories holding the text removed";

    // Clearing removes the file itself instead of writing an empty list.
    QCoro::waitFor(service.clearMemories(kChat));
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(MemoryServiceTest, OverlappingChangesOfOneChatAllSurvive) {
    save({"base"});
    // Started together, awaited together: an extraction's save and page edits.
    auto a = service.saveMemory(kChat, {"from extraction"}, false);
    // These tasks start running when called, before anything awaits them. Each must read the list
    // only after the one before has written it, or the last write would wipe out the others and
    // both saves could take order 1.
    auto b = service.saveMemory(kChat, {"from summary"}, false);
    auto c = service.updateMemoryEnabled(kChat, "base", false);
    QCoro::waitFor(std::move(a));
    QCoro::waitFor(std::move(b));
    QCoro::waitFor(std::move(c));
    EXPECT_EQ(items(),
              (QList<MemoryItem>{{"base", false, 0}, {"from extraction", true, 1}, {"from summary", true, 2}}));
}

TEST_F(MemoryServiceTest, UnsafeChatIdsAreRefused) {
    for (const QString& id : {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"),
                              QStringLiteral("a\\b"), QString(), QStringLiteral("x\ny")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(MemoryService::isSafeChatId(id));
        // A refusal is quiet: saving reports no repeat and reading gives an empty list, with no
        // exception.
        EXPECT_FALSE(QCoro::waitFor(service.saveMemory(id, {"x"}, false))["update"].get<bool>());
        EXPECT_TRUE(QCoro::waitFor(service.getMemoryItems(id)).isEmpty());
    }
    // This is where "../escape" would have ended up, one level above the memories folder.
    EXPECT_FALSE(QFile::exists(env->documentsPath() + QStringLiteral("/escape.json")));
    EXPECT_TRUE(QDir(memoryDir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(MemoryService::isSafeChatId(kChat));
}

}  // namespace
