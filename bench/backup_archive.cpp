// The backup archive of a large world: creating it (plain and password-protected), previewing it,
// and restoring it into an empty documents folder, each timed on the wall clock with the growth
// of the resident memory it caused. The default world is a fifth of the target's;
// VOREL_BENCH_FULL=1 runs the target's own: 100,000 messages in 500 chats and 500 MB of pictures
// that the messages name.
#include "bench_support.h"
#include "storage/backup/backup_creator.h"
#include "storage/backup/backup_previewer.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "support/test_env.h"

#include "bench_suite.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <chrono>
#include <cstdio>

namespace vorel::bench::backup_archive {

namespace {

// One world's dimensions. The message count must be a multiple of the picture count, and
// pictureBytes a multiple of 4, for the seeding below to name each picture once and fill it
// completely.
struct Size {
    int chats;
    int messages;
    int pictures;
    int pictureBytes;
};

// An unset or non-numeric variable reads as 0 and so gives the smaller world. Both worlds keep 200
// messages per chat and one picture per 100 messages.
Size worldSize() {
    if (qEnvironmentVariableIntValue("VOREL_BENCH_FULL") == 1) return {500, 100000, 1000, 500 * 1024};
    return {100, 20000, 200, 500 * 1024};
}

// Reads the process's highest resident size since the last resetPeak(). From a line like "VmHWM:
// 2048 kB" it drops the six-character label, trims, and takes the first word, 2048; without the
// file or the line it returns 0.
long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts the peak-memory count afresh at the current resident size.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened the old mark stays, and peakKiB() may then report a peak from
    // an earlier benchmark.
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Blocks the caller but keeps the Qt event loop turning until the task ends, so the application
// object must exist before the first call.
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    // Taken from env, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::shared_ptr<AppStores> stores = env->chat().stores;
    // Empty until BM_Backup's first iteration sets it; BM_Preview and BM_RestoreIntoEmptyDocuments
    // read it, so they need BM_Backup to have run earlier in the same process.
    QString plainArchive;

    World() {
        const Size size = worldSize();
        const auto started = std::chrono::steady_clock::now();
        const QString cache = env->documentsPath() + QStringLiteral("/image_cache");
        QDir().mkpath(cache);
        QByteArray picture(size.pictureBytes, Qt::Uninitialized);
        for (int i = 0; i < size.pictures; ++i) {
            // Random bytes hardly compress and differ from picture to picture, so the archive has
            // to carry nearly their full size. The one buffer is overwritten for each file.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
            QFile f(cache + QStringLiteral("/p%1.jpg").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(picture);
        }
        // 20,000 / 200 = 100, and the full world gives 100 too. Fewer messages than pictures would
        // make this 0 and the remainder below a division by zero.
        const int every = size.messages / size.pictures;
        auto seeding = [size, every](DbHandle& h) {
            for (int c = 0; c < size.chats; ++c)
                h.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, 'a', 'b', ?)",
                      {"chat-" + std::to_string(c), "Chat " + std::to_string(c), R"({"title":"t"})"});
            // Messages are dealt to the chats in turn: with 100 chats, message 205 goes to chat-5.
            for (int i = 0; i < size.messages; ++i) {
                std::string text = "Message " + std::to_string(i) +
                                   ": the rain taps on the window while the fire crackles, and she smiles at the "
                                   "old story once more, asking what happened next.";
                // Message 0 names p0.jpg, message 100 names p1.jpg, and message 19,900 names
                // p199.jpg, the last of the smaller world.
                if (i % every == 0) text += " ![Image](rel://image_cache/p" + std::to_string(i / every) + ".jpg)";
                h.run(
                    "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                    "VALUES (?, ?, ?, ?, lower(hex(randomblob(16))), 0, 1)",
                    {"chat-" + std::to_string(i % size.chats), i % 2 ? "assistant" : "user", text,
                     bench::timestampAt(i)});
            }
        };
        // One transaction for all the rows spares a commit for each insert.
        await(stores->database().transaction(std::move(seeding)));
        std::printf("world of %d messages in %d chats and %d MB of pictures made in %.1f s\n", size.messages,
                    size.chats, int(qint64(size.pictures) * size.pictureBytes >> 20),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
};

// Built on the first call, which each benchmark makes before its timing loop, so the seeding is
// not in the figures. All benchmarks of a run share it.
World& world() {
    static World w;
    return w;
}

// Runs `op` once per iteration; reports the growth of resident memory over the size before.
template <typename Op>
void measure(benchmark::State& state, Op op) {
    long growth = 0;
    for (auto _ : state) {
        // Read before the reset, so that the difference to the later peak covers only what the
        // operation added.
        const long before = bench::residentKiB();
        resetPeak();
        if (!op()) state.SkipWithError("the operation failed");
        // Keeps the largest growth of all iterations, and never less than 0.
        growth = std::max(growth, peakKiB() - before);
    }
    state.counters["rss_growth_MB"] = double(growth) / 1024.0;
}

void BM_Backup(benchmark::State& state) {
    World& w = world();
    measure(state, [&w] {
        const QString archive = await(BackupCreator(w.stores).createBackup({}));
        // Only the first path is kept, so the later benchmarks all read the same archive.
        if (w.plainArchive.isEmpty()) w.plainArchive = archive;
        return QFileInfo::exists(archive);
    });
}

void BM_BackupWithPassword(benchmark::State& state) {
    World& w = world();
    measure(state, [&w] {
        const QString archive = await(BackupCreator(w.stores).createBackup(QStringLiteral("secret")));
        // Removal fails when there is no file, so it also checks that the backup was written. It
        // is part of the timed work.
        return QFile::remove(archive);
    });
}

void BM_Preview(benchmark::State& state) {
    World& w = world();
    measure(state, [&w] {
        const Json preview = await(BackupPreviewer(w.stores).getBackupPreview(w.plainArchive));
        // Comparing with the seeded number of chats shows that the archive's contents were really
        // read.
        return preview["dbChatCount"] == worldSize().chats;
    });
}

// Has its own loop instead of measure(), because making and removing the target world must stay
// outside the timed part.
void BM_RestoreIntoEmptyDocuments(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        // A new, empty world each time; the archive stays where the first one wrote it.
        auto fresh = std::make_unique<test::TestEnv>();
        BackupRestorer restorer(fresh->chat().stores);
        const long before = bench::residentKiB();
        resetPeak();
        state.ResumeTiming();
        const auto result =
            await(restorer.restore(w.plainArchive, BackupSelection::allCategories(), Json::object(), {}));
        state.PauseTiming();
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
        // Set anew on each pass, so the last iteration's figure is the one reported.
        state.counters["rss_growth_MB"] = double(peakKiB() - before) / 1024.0;
        // Dropped while the clock is stopped, so that tearing down the restored world is not
        // counted.
        fresh.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// Google Benchmark runs these in the order of registration, so the plain backup must stay ahead of
// the preview and the restore. Real time is used because CPU time would leave out waiting on the
// disk and on other threads.
VOREL_BENCHMARK(BM_Backup)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
VOREL_BENCHMARK(BM_BackupWithPassword)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
VOREL_BENCHMARK(BM_Preview)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
VOREL_BENCHMARK(BM_RestoreIntoEmptyDocuments)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

VOREL_BENCH_MAIN(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed. A platform the
    // caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::backup_archive
