/*
 * Checks the on-disk cache of videos against a loopback server and files planted with a chosen
 * age. An address maps to one fixed file name, so a test can work out the path, put a copy there
 * and see what a lookup, a download or a clean-up does to it. A lookup deletes a copy that is
 * expired or empty. A download trims the folder, fetches the video anew and yields its path, or
 * nothing on failure, in which case no copy stays.
 */
#include "browser/video_cache_service.h"

#include "storage/path_utils.h"
#include "support/loopback_http_server.h"
#include "support/portable_paths_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace vorel::test {
namespace {

using Server = LoopbackHttpServer;
constexpr qint64 kHour = 60LL * 60 * 1000;
// The 64-bit type matters: thirty days are 2592000000 ms, more than a 32-bit int can hold.
constexpr qint64 kDay = 24 * kHour;

class VideoCacheTest : public PortablePathsTest {
protected:
    void SetUp() override {
        PortablePathsTest::SetUp();
        folder = VideoCacheService::cacheFolder();
        // Made here because tests plant copies before any download has run.
        QDir().mkpath(folder);
    }

    QString pathOf(const QString& url) const {
        return folder + QLatin1Char('/') + VideoCacheService::cacheFileName(url);
    }
    // A cached copy of `bytes` for `url`, modified `ageMs` ago.
    void plant(const QString& url, const QByteArray& bytes, qint64 ageMs = 0) { plantFile(pathOf(url), bytes, ageMs); }
    // A negative sparseSize leaves the file as long as its bytes; zero or more sets the length.
    static void plantFile(const QString& path, const QByteArray& bytes, qint64 ageMs, qint64 sparseSize = -1) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // A large size without the bytes: the file system keeps it sparse.
        if (sparseSize >= 0) ASSERT_TRUE(f.resize(sparseSize));
        // Closed before the age is set, since writing out buffered bytes later would make the file
        // new again.
        f.close();
        ASSERT_TRUE(setAge(path, ageMs));
    }
    static std::optional<QString> download(const QString& url, VideoDownloadLimits limits = {}) {
        // waitFor runs the event loop until the download ends, which also lets the server in this
        // process answer.
        return QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url, limits));
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    QString folder;
};

TEST_F(VideoCacheTest, AnAddressIsNamedByTheMd5OfItsTextAndAPlainExtension) {
    // The long query must not lengthen the name, which stays at 32 hex digits and an extension.
    const QString longQuery = QStringLiteral("https://cdn.test/clip.mp4?sig=") + QString(1500, QLatin1Char('a'));
    // The extension comes from the last part of the path, without the query and in small letters.
    // With none there, or only a leading dot, it is .mp4.
    const struct {
        QString url;
        const char* extension;
    } rows[] = {
        {"https://cdn.test/clips/Idle.MOV", ".mov"},
        {"https://cdn.test/stream", ".mp4"},
        {"https://cdn.test/videos/", ".mp4"},
        {"https://cdn.test/clip.mp4?sig=Ab", ".mp4"},
        {longQuery, ".mp4"},
        {"https://cdn.test/a/.hidden", ".mp4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.left(60).toStdString());
        QProcess md5;
        // An outside program computes the digest, so the expected name does not rest on the code
        // being tested. It has to be installed where the tests run.
        md5.start(QStringLiteral("md5sum"));
        md5.write(row.url.toUtf8());
        // md5sum reads to the end of its input and prints nothing until the channel is closed.
        md5.closeWriteChannel();
        md5.waitForFinished();
        const QString digest = QString::fromLatin1(md5.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(VideoCacheService::cacheFileName(row.url), digest + QString::fromLatin1(row.extension));
    }
    // The query is part of what is hashed, so two signatures of one clip are two copies.
    EXPECT_NE(VideoCacheService::cacheFileName("https://cdn.test/clip.mp4?sig=1"),
              VideoCacheService::cacheFileName("https://cdn.test/clip.mp4?sig=2"));
}

TEST_F(VideoCacheTest, ADownloadAnsweredWith200IsStreamedIntoItsCopyAndAnythingElseLeavesNone) {
    Server server;
    // The different tail makes a lost or misplaced last piece show up in the comparison.
    const QByteArray video = QByteArray(300000, 'v') + "end";
    server.setHandler([&](const Server::Request& r) {
        if (r.path() == "/gone.mp4") return Server::Response::text("no such video", 404);
        if (r.path() == "/empty.mp4") return Server::Response::text("", 200, "video/mp4");
        return Server::Response::text(video, 200, "video/mp4");
    });
    const QString url = server.url("/clips/Idle.MOV");
    const auto cached = download(url);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, pathOf(url));
    EXPECT_EQ(readAll(*cached), video);
    EXPECT_EQ(server.lastRequest().header("user-agent"), "VOrel/1.0");
    EXPECT_TRUE(server.lastRequest().header("cookie").isEmpty());
    EXPECT_TRUE(QCoro::waitFor(VideoCacheService::isCached(url)));
    EXPECT_EQ(QCoro::waitFor(VideoCacheService::getCachedVideoPath(url)), std::optional<QString>(pathOf(url)));

    // A 404 leaves no copy of the address, not even the earlier one.
    const QString gone = server.url("/gone.mp4");
    plant(gone, "an older copy");
    EXPECT_FALSE(download(gone));
    EXPECT_FALSE(QFileInfo::exists(pathOf(gone)));

    // An empty answer is stored, and the lookup deletes it as no copy.
    const QString empty = server.url("/empty.mp4");
    ASSERT_TRUE(download(empty));
    EXPECT_FALSE(QCoro::waitFor(VideoCacheService::isCached(empty)));
    EXPECT_FALSE(QFileInfo::exists(pathOf(empty)));
    EXPECT_EQ(files(), QStringList{QFileInfo(pathOf(url)).fileName()}) << "no partial or temporary file stays";
}

TEST_F(VideoCacheTest, ASilentServerACutConnectionOrAVideoPastTheCapLeaveNoFile) {
    Server server;
    server.setHandler([](const Server::Request& r) {
        Server::Response response;
        if (r.path() == "/silent.mp4") {
            response.hang = true;
            return response;
        }
        // Four pieces make 16384 bytes. Under the cap of 10000 the third piece already goes over,
        // at 12288.
        response.pieces = QList<QByteArray>(4, QByteArray(4096, 'v'));
        response.pauseMs = 1;
        // The cut connection announces more than it sends (and less than the cap).
        if (r.path() == "/cut.mp4") {
            // Only 4096 of the announced 9999 bytes come, so the download has to notice the
            // missing rest.
            response.headers = {{"Content-Length", "9999"}};
            response.pieces = {QByteArray(4096, 'v')};
        }
        return response;
    });
    VideoDownloadLimits limits;
    limits.maxBytes = 10000;
    // Only the silent server meets a short limit: the others answer, however busy the machine.
    VideoDownloadLimits impatient = limits;
    impatient.connectTimeoutMs = 300;
    for (const char* path : {"/silent.mp4", "/cut.mp4", "/big.mp4"}) {
        SCOPED_TRACE(path);
        const QString url = server.url(QString::fromLatin1(path));
        // The older copy shows that a failed download also removes what was there before.
        plant(url, "an older copy");
        EXPECT_FALSE(download(url, QLatin1String(path) == "/silent.mp4" ? impatient : limits));
        EXPECT_FALSE(QFileInfo::exists(pathOf(url)));
    }
    EXPECT_TRUE(files().isEmpty());
    limits.maxBytes = 16384;
    EXPECT_TRUE(download(server.url("/fits.mp4"), limits)) << "a video of exactly the cap fits";
}

TEST_F(VideoCacheTest, TwoCallsForOneAddressShareOneDownload) {
    Server server;
    server.setHandler([](const Server::Request&) {
        Server::Response response;
        // Five pieces with pauses keep the first download running while the second call joins it.
        // Both calls are made before the event loop gets a turn.
        response.pieces = QList<QByteArray>(5, QByteArray(1000, 'v'));
        response.pauseMs = 20;
        return response;
    });
    const QString url = server.url("/shared.webm");
    auto first = VideoCacheService::downloadAndCacheVideo(url);
    auto second = VideoCacheService::downloadAndCacheVideo(url);
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(server.requests().size(), 1);
    // Sharing ends with the running download, and a finished copy does not stop a new request.
    EXPECT_TRUE(download(url)) << "a later call downloads again";
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(VideoCacheTest, ACopyIsValidForSevenWholeDaysAndExpiredOnesAreCountedAndCleared) {
    // Age counts in whole days: 7 days and 23 hours is still 7 and valid, while exactly 8 days is
    // expired.
    plant("https://v.test/fresh.mp4", "fresh", 7 * kDay + 23 * kHour);
    plant("https://v.test/old.mp4", "old!", 8 * kDay);
    plant("https://v.test/older.mp4", "older", 30 * kDay);
    QDir().mkpath(folder + "/sub");
    plantFile(folder + "/sub/ignored.mp4", "x", 40 * kDay);

    // The sizes are 5 + 4 + 5 = 14 bytes, which rounds to 0.00 MB. The file in the subfolder is
    // not counted.
    const Json stats = QCoro::waitFor(VideoCacheService::getCacheStats());
    EXPECT_EQ(stats.dump(),
              R"({"fileCount":3,"totalSize":14,"totalSizeMB":"0.00","expiredCount":2,"maxCacheSizeMB":"500"})");
    EXPECT_TRUE(QCoro::waitFor(VideoCacheService::isCached("https://v.test/fresh.mp4")));
    EXPECT_FALSE(QCoro::waitFor(VideoCacheService::getCachedVideoPath("https://v.test/old.mp4")));
    EXPECT_FALSE(QFileInfo::exists(pathOf("https://v.test/old.mp4"))) << "the lookup deletes an expired copy";
    // Two copies had expired, but the lookup above has deleted one of them. Clearing everything
    // then finds only the fresh one, and neither call enters the subfolder.
    EXPECT_EQ(QCoro::waitFor(VideoCacheService::clearExpiredCache()), 1);
    EXPECT_EQ(QCoro::waitFor(VideoCacheService::clearAllCache()), 1);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/sub/ignored.mp4"));
}

TEST_F(VideoCacheTest, ADownloadFirstTrimsTheCacheToItsFixedCap) {
    Server server;
    server.setHandler([](const Server::Request&) { return Server::Response::text("new video", 200, "video/mp4"); });
    // Sparse files: the sizes count, the disk holds next to nothing.
    plantFile(folder + "/a.mp4", "", 3 * kDay, 300 * 1048576);
    plantFile(folder + "/b.mp4", "", 2 * kDay, 200 * 1048576);
    // The trim runs before the fetch and does not count the coming video: 300 + 200 MiB is not
    // over the cap, so nothing goes.
    ASSERT_TRUE(download(server.url("/one.mp4")));
    EXPECT_TRUE(QFileInfo::exists(folder + "/a.mp4")) << "exactly 500 MiB is within the cap";

    // The folder now holds 500 MiB, the 9 bytes of the first download and this one byte. Removing
    // the oldest file, three days old, brings it well under the cap, so the trim stops there.
    plantFile(folder + "/c.mp4", "", 1 * kDay, 1);
    ASSERT_TRUE(download(server.url("/two.mp4")));
    EXPECT_FALSE(QFileInfo::exists(folder + "/a.mp4")) << "the oldest goes";
    EXPECT_TRUE(QFileInfo::exists(folder + "/b.mp4"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/c.mp4"));
}

}  // namespace
}  // namespace vorel::test
