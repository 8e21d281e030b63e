// The two media caches under load.
// BM_CacheImageAtTheCap/N: caching a new N MiB picture into an image cache of 5,000 files that
// already fills its cap (so every call trims one file, asking the database which pictures
// messages name, then hashes and copies). Counter rss_KiB: resident memory the run added.
// BM_VideoDownload500MB: downloading a 500 MB video from Python's http.server in another process
// into the video cache. Counters: peak_rss_KiB, how far the process's peak resident memory rose
// above where it stood before; MB_per_s.
#include "bench_support.h"
#include "browser/video_cache_service.h"
#include "plugins/json_preference_store.h"
#include "storage/image_cache_service.h"
#include "storage/path_utils.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace vorel::bench::media_caches {

namespace {

constexpr int kCachedFiles = 5000;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kVideoBytes = 500'000'000;

long statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Lets the peak resident figure (VmHWM) start again from the current one.
void resetPeakResident() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A file of `size` bytes that takes no room on disk.
bool sparseFile(const QString& path, qint64 size, qint64 modifiedMs) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return false;
    return f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime);
}

void BM_CacheImageAtTheCap(benchmark::State& state) {
    const qint64 pictureBytes = state.range(0) * kMiB;
    test::TestEnv env;
    QCoro::waitFor(PathUtils::init());
    const QString folder = ImageCacheService::cacheFolder();
    QDir().mkpath(folder);
    // Cached pictures of the picture's own size, oldest first, exactly at the cap.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < kCachedFiles; ++i)
        if (!sparseFile(folder + QStringLiteral("/old%1.jpg").arg(i), pictureBytes, now - (kCachedFiles - i) * 60000))
            return state.SkipWithError("cannot seed the cache");
    env.preferences().setInt(QStringLiteral("image_cache_max_size"), kCachedFiles * pictureBytes);

    const QString source = env.temporaryPath() + QStringLiteral("/picture.jpg");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot write the picture");
        QByteArray chunk(int(kMiB), Qt::Uninitialized);
        for (qint64 i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
        for (qint64 i = 0; i < state.range(0); ++i) f.write(chunk);
    }
    const long before = bench::residentKiB();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // New bytes each time, so each call hashes and copies.
            QFile f(source);
            if (!f.open(QIODevice::ReadWrite)) return state.SkipWithError("cannot touch the picture");
            f.write(QByteArray::number(++n).rightJustified(16, '0'));
        }
        state.ResumeTiming();
        const auto cached = QCoro::waitFor(ImageCacheService::cacheImage(env.stores().preferences(), source));
        if (!cached) return state.SkipWithError("the picture was not cached");
    }
    state.counters["rss_KiB"] = double(bench::residentKiB() - before);
    state.counters["files"] = double(QDir(folder).entryList(QDir::Files).size());
    PathUtils::reset();
}

// Python's http.server serving `folder` on a free loopback port; answers the port, 0 on failure.
quint16 startPythonServer(QProcess& process, const QString& folder) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    process.start(QStringLiteral("python3"),
                  {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port), QStringLiteral("--bind"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), folder});
    if (!process.waitForStarted()) return 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) return port;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return 0;
}

void BM_VideoDownload500MB(benchmark::State& state) {
    test::TestEnv env;
    QCoro::waitFor(PathUtils::init());
    QTemporaryDir served;
    if (!sparseFile(served.filePath(QStringLiteral("big.mp4")), kVideoBytes, QDateTime::currentMSecsSinceEpoch()))
        return state.SkipWithError("cannot make the video");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const quint16 port = startPythonServer(server, served.path());
    if (!port) return state.SkipWithError("python3 -m http.server did not start");
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.mp4").arg(port);

    for (auto _ : state) {
        const long before = bench::residentKiB();
        resetPeakResident();
        QElapsedTimer took;
        took.start();
        const auto cached = QCoro::waitFor(VideoCacheService::downloadAndCacheVideo(url));
        const double seconds = double(took.elapsed()) / 1000.0;
        if (!cached || QFileInfo(*cached).size() != kVideoBytes) {
            state.SkipWithError("the video was not cached whole");
            break;
        }
        state.counters["peak_rss_KiB"] = double(statusKiB("VmHWM:") - before);
        state.counters["MB_per_s"] = double(kVideoBytes) / 1e6 / seconds;
        QFile::remove(*cached);
    }
    server.terminate();
    server.waitForFinished(5000);
    PathUtils::reset();
}

}  // namespace

VOREL_BENCHMARK(BM_CacheImageAtTheCap)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(10);
VOREL_BENCHMARK(BM_VideoDownload500MB)->Unit(benchmark::kMillisecond)->Iterations(1);

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::media_caches
