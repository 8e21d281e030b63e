/*
 * Exercises the on-disk picture cache against real files in a folder belonging to the fixture.
 * Each test lays out files of chosen size and age, sets a size cap or expiry in the preferences,
 * runs one service call to its end and then compares the folder's listing or the returned figures.
 * Copying a picture in is also what starts trimming, so several tests ask for a missing source
 * just to make the cache trim itself. Pictures named by stored messages, archived topics or
 * recycled chats have to survive, and those names are planted through the chat store or as JSON
 * files. The last test checks the day and size arithmetic on its own.
 */
#include "storage/image_cache_service.h"

#include "core/crypto.h"
#include "plugins/json_preference_store.h"
#include "storage/db/db_service.h"
#include "storage/media_cache_folder.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/portable_paths_fixture.h"
#include "support/task_failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace vorel::test {
namespace {

// Kept in 64 bits because ages are in milliseconds: 30 days is 2,592,000,000, already past the
// range of a 32-bit int.
constexpr qint64 kHour = 60LL * 60 * 1000;
constexpr qint64 kDay = 24 * kHour;

class ImageCacheTest : public PortablePathsTest {
protected:
    void SetUp() override {
        // The base fixture goes first: cacheFolder() takes no argument, so it has to be asked once
        // the test's own paths are in place.
        PortablePathsTest::SetUp();
        folder = ImageCacheService::cacheFolder();
    }

    // A file of `bytes` (the same byte repeated) at `path`, modified `ageMs` ago.
    static void writeFile(const QString& path, qint64 bytes, qint64 ageMs = 0, char fill = 'x') {
        // The cache folder may not exist yet, so the parents are made here. Calling this with 0
        // bytes is also how tests prepare a folder before writing real content into the file.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, fill));
        f.close();
        // The age is set after closing, since writing would move the modification time to now
        // again. A negative age puts the file in the future.
        ASSERT_TRUE(setAge(path, ageMs));
    }
    // A source picture of unique bytes (the cache names copies after their bytes).
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = env->temporaryPath() + QStringLiteral("/src/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // EXPECT, not ASSERT: a fatal assertion returns without a value and so does not compile in
        // a function that returns one. The file is flushed and closed when f goes out of scope,
        // before the caller reads the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QStringList cacheFiles() const {
        // Hidden files are listed so that a stray dot file would show up in a comparison, while
        // links and sub-folders stay out. The sort below gives the same case-sensitive order as
        // the sorted lists the tests expect.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        names.sort();
        return names;
    }
    static QString sha256sum(const QString& path) {
        QProcess p;
        // An external program computes the digest, so the expected name does not depend on the
        // code under test. It prints the digest, a space and then the path, hence the first field.
        p.start(QStringLiteral("sha256sum"), {path});
        p.waitForFinished();
        return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    }
    std::optional<QString> cache(const QString& path) const {
        return QCoro::waitFor(ImageCacheService::cacheImage(env->stores().preferences(), path));
    }
    void storeMessage(const QString& content) {
        QCoro::waitFor(env->stores().chats().appendChatMessage(
            QStringLiteral("chat-1"),
            Json{{"role", "user"}, {"content", toStd(content)}, {"timestamp", "2024-01-01T00:00:00.000"}}));
    }

    QString folder;
};

// The extension is the part after the last dot, in lower case, and is kept at up to ten
// characters: "abcdefghij" stays, while the eleven of "abcdefghijk" become .jpg. A leading dot, a
// trailing dot, no dot at all or a space in the extension also fall back to .jpg.
TEST_F(ImageCacheTest, ACopyIsNamedAfterTheSha256OfItsBytesAndAPlainExtension) {
    const struct {
        const char* file;
        const char* extension;
    } rows[] = {
        {"Photo.PNG", ".png"},        {"scan", ".jpg"},     {"IMG.JPEG", ".jpeg"},
        {".hidden", ".jpg"},          {"name.", ".jpg"},    {"clip.abcdefghij", ".abcdefghij"},
        {"clip.abcdefghijk", ".jpg"}, {"odd.pn g", ".jpg"}, {"archive.tar.GZ", ".gz"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // The counter gives each row its own bytes. With equal bytes the rows that end in .jpg
        // would all share one cached file.
        const QString path = source(QString::fromLatin1(row.file), "picture " + QByteArray::number(++n));
        const auto cached = cache(path);
        ASSERT_TRUE(cached);
        EXPECT_EQ(QFileInfo(*cached).absolutePath(), QDir(folder).absolutePath()) << "directly in the folder";
        EXPECT_EQ(QFileInfo(*cached).fileName(), sha256sum(path) + QString::fromLatin1(row.extension));
        EXPECT_EQ(sha256sum(*cached), sha256sum(path));
    }
}

TEST_F(ImageCacheTest, OnePictureFromTwoPathsIsOneFileAndTheSecondCallCopiesNothing) {
    const QByteArray bytes = "the same holiday photo";
    const auto first = cache(source(QStringLiteral("a/photo.jpg"), bytes));
    ASSERT_TRUE(first);
    // Three days back, so that a second copy over the file would show as a changed time; on a file
    // made just now it might go unnoticed.
    ASSERT_TRUE(setAge(*first, 3 * kDay));
    const QDateTime before = QFileInfo(*first).lastModified();
    const auto second = cache(source(QStringLiteral("b/copy.jpg"), bytes));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(QFileInfo(*first).lastModified(), before) << "an attached-again picture does not become younger";
    EXPECT_EQ(cacheFiles().size(), 1);
    // The same bytes under another extension are another file.
    ASSERT_TRUE(cache(source(QStringLiteral("c/photo.png"), bytes)));
    EXPECT_EQ(cacheFiles().size(), 2);
}

TEST_F(ImageCacheTest, TrimmingDeletesTheOldestUntilTheCapButNothingAMessageOrTopicStillNames) {
    // The cap is in bytes. The four files below add up to 300 + 300 + 300 + 100 = 1000, so the
    // 5000 bytes in the sub-folder or the link to oldest.jpg would break the cap if they were
    // counted.
    ImageCacheService::setMaxCacheSize(env->stores().preferences(), 1000);
    writeFile(folder + "/oldest.jpg", 300, 5 * kDay);
    writeFile(folder + "/named-by-message.jpg", 300, 4 * kDay);
    writeFile(folder + "/named-by-topic.jpg", 300, 3 * kDay);
    writeFile(folder + "/newer.jpg", 100, 2 * kDay);
    QDir().mkpath(folder + "/sub");
    writeFile(folder + "/sub/inside.jpg", 5000, 9 * kDay);
    ASSERT_TRUE(QFile::link(folder + "/oldest.jpg", folder + "/link.jpg"));

    // At the cap exactly: nothing goes, whatever the missing source.
    EXPECT_FALSE(cache(folder + "/missing.jpg"));
    EXPECT_EQ(cacheFiles().size(), 4);

    storeMessage(QStringLiteral("look\n\n![Image](rel://image_cache/named-by-message.jpg)"));
    // The empty file is there to create the history folder; the topic's JSON is written into it
    // next. This picture is named in no stored message, only in the topic file.
    writeFile(env->documentsPath() + "/chats/chat-1/history/1700000000000.json", 0);
    QFile topic(env->documentsPath() + "/chats/chat-1/history/1700000000000.json");
    ASSERT_TRUE(topic.open(QIODevice::WriteOnly));
    topic.write(R"j({"messages":[{"content":"![Image](rel://image_cache/named-by-topic.jpg)"}]})j");
    topic.close();

    // One byte more: the oldest unnamed file goes, the named ones stay though they are older.
    writeFile(folder + "/one-more.jpg", 1, 1 * kDay);
    // Now 1001 bytes against 1000. Removing oldest.jpg leaves 701, which is under the cap, so
    // newer.jpg survives although no chat names it.
    const auto missing = cache(folder + "/still-missing.jpg");
    EXPECT_FALSE(missing) << "a missing source is nothing, after trimming";
    EXPECT_EQ(cacheFiles(), QStringList({"named-by-message.jpg", "named-by-topic.jpg", "newer.jpg", "one-more.jpg"}));
    EXPECT_TRUE(QFileInfo::exists(folder + "/sub/inside.jpg")) << "sub-folders are not part of the cache";
    // Its target is gone by now, so the link dangles and exists() would be false; isSymLink()
    // still sees it.
    EXPECT_TRUE(QFileInfo(folder + "/link.jpg").isSymLink()) << "links are not part of the cache";

    // A lowered cap deletes nothing at once; the next copy trims first.
    ImageCacheService::setMaxCacheSize(env->stores().preferences(), 500);
    EXPECT_EQ(ImageCacheService::getMaxCacheSize(env->stores().preferences()), 500);
    EXPECT_EQ(cacheFiles().size(), 4);
    const auto fresh = cache(source(QStringLiteral("fresh.jpg"), "fresh picture bytes"));
    ASSERT_TRUE(fresh);
    // Of the 701 bytes, newer.jpg and one-more.jpg may go, which leaves 600 in named files. That
    // is still over 500, yet the new picture is copied in all the same.
    QStringList expected{"named-by-message.jpg", "named-by-topic.jpg", QFileInfo(*fresh).fileName()};
    expected.sort();
    EXPECT_EQ(cacheFiles(), expected) << "the walk skips named files and ends when the unnamed run out";
}

TEST_F(ImageCacheTest, APictureHandedToAMessageNotYetStoredIsNotTrimmedByTheNextAttachment) {
    // Three pictures for one message: the first was cached long ago (its earlier message is gone),
    // the second brings the cache over the cap, the third trims before it is copied.
    ImageCacheService::setMaxCacheSize(env->stores().preferences(), 200);
    const QByteArray first = QByteArray(85, 'a') + "handed out";
    // The name is worked out by hand so that the file already lies where the cache would put these
    // bytes, and the call below finds it instead of copying.
    const QString oldCopy = folder + QLatin1Char('/') + QString::fromLatin1(crypto::sha256(first).toHex()) + ".jpg";
    writeFile(oldCopy, 0);
    QFile f(oldCopy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(first);
    f.close();
    // Set last, after the real bytes are written. At 20 days this is the oldest file, the first
    // that trimming by age would pick.
    ASSERT_TRUE(setAge(oldCopy, 20 * kDay));
    EXPECT_EQ(cache(source(QStringLiteral("first.jpg"), first)), oldCopy);
    ASSERT_TRUE(cache(source(QStringLiteral("second.jpg"), QByteArray(150, 'b') + "handed out")));
    // The first copy holds 95 bytes and the second 160, together 255 against a cap of 200, so this
    // call has to trim. No stored message names the first copy; what must protect it is that it
    // was handed out a moment ago.
    ASSERT_TRUE(cache(source(QStringLiteral("third.jpg"), "handed out third")));
    EXPECT_TRUE(QFileInfo::exists(oldCopy)) << "the message about to be stored still names it";
}

TEST_F(ImageCacheTest, WithoutTheMessagesToAskTrimmingDeletesNothing) {
    ImageCacheService::setMaxCacheSize(env->stores().preferences(), 10);
    // 100 bytes against a cap of 10, so trimming is due and only the failed lookup can hold it
    // back. The caller sees no error, just an empty result for the missing source.
    writeFile(folder + "/a.jpg", 100, 2 * kDay);
    // Which pictures the messages name cannot be read: nothing may be guessed away.
    QCoro::waitFor(env->stores().database().execute(QStringLiteral("DROP TABLE messages")));
    EXPECT_FALSE(cache(folder + "/missing.jpg"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/a.jpg"));
}

TEST_F(ImageCacheTest, ExpiryCountsWholeDaysAndNeverMeansNothingExpires) {
    // 30 days and 23 hours count as 30 whole days, and a file expires only when its days exceed
    // the limit: 29 expires it, 30 does not. With a limit of 0 the two-day-old file goes too, but
    // the one dated in the future never does, at minus 3 days.
    writeFile(folder + "/a.jpg", 1000, 30 * kDay + 23 * kHour);
    writeFile(folder + "/b.jpg", 12345678, 2 * kDay);
    writeFile(folder + "/future.jpg", 10, -3 * kDay);
    QDir().mkpath(folder + "/sub");
    writeFile(folder + "/sub/old.jpg", 10, 90 * kDay);

    struct Row {
        qint64 expiry;
        int expired;
    };
    for (const Row row : {Row{29, 1}, Row{30, 0}, Row{3650, 0}, Row{0, 2}}) {
        SCOPED_TRACE(row.expiry);
        ImageCacheService::setCacheExpiryDays(env->stores().preferences(), row.expiry);
        const Json stats = QCoro::waitFor(ImageCacheService::getCacheStats(env->stores().preferences()));
        // The sum is 1000 + 12345678 + 10 = 12346688 bytes, or 11.77 when divided by 1048576. The
        // file in the sub-folder is not counted, and 200 is the cap reported while none has been
        // set.
        EXPECT_EQ(stats.dump(), Json({{"fileCount", 3},
                                      {"totalSize", 12346688},
                                      {"totalSizeMB", "11.77"},
                                      {"expiredCount", row.expired},
                                      {"maxCacheSizeMB", "200"}})
                                    .dump());
    }
    ImageCacheService::setCacheExpiryDays(env->stores().preferences(), 3650);
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearExpiredCache(env->stores().preferences())).removed, 0);
    ImageCacheService::setCacheExpiryDays(env->stores().preferences(), 30);
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearExpiredCache(env->stores().preferences())).removed, 0);
    ImageCacheService::setCacheExpiryDays(env->stores().preferences(), 29);
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearExpiredCache(env->stores().preferences())).removed, 1);
    EXPECT_EQ(cacheFiles(), QStringList({"b.jpg", "future.jpg"}));

    // Age plays no part here, so even the file dated in the future is removed.
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearAllCache()).removed, 2);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/sub/old.jpg"));
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "an empty cache keeps its folder";
}

TEST_F(ImageCacheTest, ClearingSparesThePicturesThatChatsStillName) {
    // The cache holds the only copy of an attachment: "clear" must not take a picture a stored
    // message, an archived topic or a chat in the recycle bin still shows.
    struct Row {
        const char* name;
        bool expiredOnly;
        QStringList left;
        int removed;
        // Counts only files spared because a chat names them. In the expired round four files stay
        // but kept is 3, since young.jpg was never due.
        int kept;
    };
    const QStringList named{"by-message.jpg", "by-recycled.jpg", "by-topic.jpg"};
    for (const Row& row : {Row{"clear all", false, named, 2, 3},
                           Row{"clear expired", true, named + QStringList{"young.jpg"}, 1, 3}}) {
        SCOPED_TRACE(row.name);
        // Each round starts from an empty cache. Qt also reports success when the folder does not
        // exist yet.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ImageCacheService::setCacheExpiryDays(env->stores().preferences(), 10);
        // At 40 days against a limit of 10 these would all be expired, so only their being named
        // can save them.
        for (const QString& name : named) writeFile(folder + u'/' + name, 10, 40 * kDay);
        writeFile(folder + "/old.jpg", 10, 40 * kDay);
        writeFile(folder + "/young.jpg", 10, 1 * kDay);
        QCoro::waitFor(env->stores().chats().appendChatMessage(
            QStringLiteral("chat-1"), Json{{"role", "user"},
                                           {"content", "![Image](rel://image_cache/by-message.jpg)"},
                                           {"timestamp", "2024-01-01T00:00:00.000"}}));
        writeFile(env->documentsPath() + "/chats/chat-1/history/1.json", 0);
        QFile topic(env->documentsPath() + "/chats/chat-1/history/1.json");
        ASSERT_TRUE(topic.open(QIODevice::WriteOnly));
        topic.write(R"j({"messages":[{"content":"![Image](rel://image_cache/by-topic.jpg)"}]})j");
        topic.close();
        writeFile(env->documentsPath() + "/recycle_bin/chat-9.json", 0);
        QFile recycled(env->documentsPath() + "/recycle_bin/chat-9.json");
        ASSERT_TRUE(recycled.open(QIODevice::WriteOnly));
        // The bare address is enough to count as a use; the image markup around it, as in the
        // other two, is not needed.
        recycled.write(R"({"messages":[{"content":"rel://image_cache/by-recycled.jpg"}]})");
        recycled.close();

        const MediaCacheFolder::Cleared cleared =
            QCoro::waitFor(row.expiredOnly ? ImageCacheService::clearExpiredCache(env->stores().preferences())
                                           : ImageCacheService::clearAllCache());
        EXPECT_EQ(cleared.removed, row.removed);
        EXPECT_EQ(cleared.kept, row.kept);
        QStringList left = row.left;
        left.sort();
        EXPECT_EQ(cacheFiles(), left);
    }
}

TEST_F(ImageCacheTest, AClearThatCannotReadTheMessagesDeletesNothingAndSaysSo) {
    writeFile(folder + "/a.jpg", 10, 40 * kDay);
    ImageCacheService::setCacheExpiryDays(env->stores().preferences(), 10);
    QCoro::waitFor(env->stores().database().execute(QStringLiteral("DROP TABLE messages")));
    // Unlike trimming, which gives way silently, a clear that was asked for passes the database's
    // own error on to the caller.
    EXPECT_EQ(failureOf(ImageCacheService::clearAllCache()), "no such table: messages");
    EXPECT_EQ(failureOf(ImageCacheService::clearExpiredCache(env->stores().preferences())), "no such table: messages");
    EXPECT_EQ(cacheFiles(), QStringList({"a.jpg"}));
}

TEST_F(ImageCacheTest, StatisticsOfAnEmptyOrUnreadableCache) {
    // Written straight to the preference under its key, in bytes; the statistics report it as 100
    // megabytes of 1048576 bytes each.
    env->preferences().setInt(QStringLiteral("image_cache_max_size"), 100 * 1048576);
    Json stats = QCoro::waitFor(ImageCacheService::getCacheStats(env->stores().preferences()));
    EXPECT_EQ(stats.dump(),
              R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"100"})");
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "a missing folder is created";

    // The folder's place taken by a file: the fallback map, and clearing deletes nothing.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    writeFile(folder, 10);
    stats = QCoro::waitFor(ImageCacheService::getCacheStats(env->stores().preferences()));
    // The fallback is a fixed map: it reports 200 although the preference still says 100, and it
    // does not count the 10-byte file standing in the folder's place.
    EXPECT_EQ(stats.dump(),
              R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"200"})");
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearAllCache()).removed, 0);
    EXPECT_EQ(QCoro::waitFor(ImageCacheService::clearExpiredCache(env->stores().preferences())).removed, 0);
    EXPECT_FALSE(cache(source(QStringLiteral("p.jpg"), "p")));
}

TEST(MediaCacheFolderTest, AgeIsWholeDaysCutTowardZero) {
    const qint64 now = 1'700'000'000'000;
    EXPECT_EQ(MediaCacheFolder::wholeDaysOld(now, now - 31 * kDay + 1), 30);
    EXPECT_EQ(MediaCacheFolder::wholeDaysOld(now, now - 31 * kDay), 31);
    // A file one day and one millisecond ahead gives -1, where rounding down would give -2; just
    // under a day ahead gives 0.
    EXPECT_EQ(MediaCacheFolder::wholeDaysOld(now, now + 1 * kDay + 1), -1);
    EXPECT_EQ(MediaCacheFolder::wholeDaysOld(now, now + kDay - 1), 0);
    // Sizes are rounded, not cut: 12949278 / 1048576 is about 12.349, shown as 12.35. The second
    // argument sets the number of decimals, two when left out.
    EXPECT_EQ(MediaCacheFolder::mebibytes(12949278), "12.35");
    EXPECT_EQ(MediaCacheFolder::mebibytes(524288000, 0), "500");
}

}  // namespace
}  // namespace vorel::test
