// Restoring a backup archive of 20,000, 100,000 and 200,000 messages (200 messages a chat) into an
// empty world, from the restore's start to its end, beside unpacking the same archive alone (what
// any restore has to do first): the restore's goal is within three times the unpacking. The
// messages are chat-like text in both languages of mixed length (most a few lines, some a few
// pages, a few long; chat_text.h), so the archive compresses about as a real one does (some 2 kB
// a message); the same restore of an archive whose messages repeat one sentence (which unpacks
// several times faster, so its ratio looks worse for the same work) follows for comparison. Each
// is run three times; the rows give the median and range. How long making the archive took (once,
// from a world of the same messages) comes first. Arguments: message counts replace the
// three sizes, and "chat" or "repeated" keeps one kind of text, for profiling one of them.
#include "restore_world.h"
#include "table_row.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/zip_extractor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace vorel::bench::restore_archive {

namespace {

constexpr int kRuns = 3;

using Text = RestoreText;

// Restored messages left waiting for the search index, which catches up after the restore.
qint64 waitingForIndex(AppStores& stores) {
    auto counting = [](DbHandle& h) {
        return qint64(h.queryFirst("SELECT count(*) AS n FROM messages_trigram_pending").value("n", int64_t(0)));
    };
    return bench::await(stores.database().run(std::move(counting)));
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir shelf;
    std::vector<int> sizes;
    std::vector<Text> kinds;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("chat")) kinds.push_back(Text::Chat);
        if (arg == QLatin1String("repeated")) kinds.push_back(Text::Repeated);
        if (const int n = arg.toInt(); n >= 200) sizes.push_back(n);
    }
    if (sizes.empty()) sizes = {20000, 100000, 200000};
    if (kinds.empty()) kinds = {Text::Chat, Text::Repeated};
    for (const Text text : kinds)
        for (int messages : sizes) {
            const QString kind = text == Text::Chat ? QString() : QStringLiteral(" of repeated text");
            const MadeArchive made =
                makeRestoreArchive(messages, text, {}, shelf.filePath(QStringLiteral("world-%1.zip").arg(messages)));
            const QString archive = made.path;
            const double created = made.seconds;
            std::printf("archive of %d messages%s: %.1f MB\n", messages, qPrintable(kind),
                        double(QFileInfo(archive).size()) / 1048576.0);
            std::vector<double> unzip, restore, ratio, indexed;
            for (int run = 0; run < kRuns; ++run) {
                QElapsedTimer clock;
                // The unpacked copy is removed before the restore starts: a restore has no second
                // copy of the archive's files beside it, and keeping this one cached (near a
                // gigabyte at 200,000 messages) would charge the restore for memory only the
                // benchmark holds.
                {
                    QTemporaryDir target;
                    clock.start();
                    ZipExtractor(archive, {}).extract(
                        target.path(), [](const ZipExtractor::Entry&) { return true; }, ExtractLimits{});
                    unzip.push_back(secondsOf(clock));
                }

                test::TestEnv world;
                BackupRestorer restorer(world.chat().stores);
                clock.start();
                const auto result =
                    bench::await(restorer.restore(archive, BackupSelection::allCategories(), Json::object(), {}));
                restore.push_back(secondsOf(clock));
                if (!result.ok) std::fprintf(stderr, "the restore failed: %s\n", qPrintable(result.message));
                ratio.push_back(restore.back() / unzip.back());
                // Search finds the restored messages from here on (it indexes what waits first); the
                // index catches up on its own in the background.
                // Asked every 100 ms: a count queued behind each of the indexer's steps would slow it.
                while (waitingForIndex(world.stores()) > 0) {
                    QElapsedTimer pause;
                    pause.start();
                    bench::waitIdleUntil([&] { return pause.elapsed() >= 100; }, 1000, 100);
                }
                indexed.push_back(secondsOf(clock));
            }
            const QString name = QStringLiteral("restore of a %1k-message archive%2").arg(messages / 1000).arg(kind);
            bench::printTableRow(name + QStringLiteral(": creating it (once)"), QStringLiteral("—"), {created}, "s");
            bench::printTableRow(name + QStringLiteral(": unpacking it alone"), QStringLiteral("—"), unzip, "s");
            // Repeated text unpacks several times faster for the same rows: its rows compare, the
            // chat-like archive is the one held to the goal.
            const bool heldToGoal = text == Text::Chat;
            bench::printTableRow(name + QStringLiteral(": start → restored"),
                                 heldToGoal ? QStringLiteral("≤ 3× unpacking") : QStringLiteral("—"), restore, "s");
            bench::printTableRow(name + QStringLiteral(": restore ÷ unpacking"),
                                 heldToGoal ? QStringLiteral("≤ 3") : QStringLiteral("—"), ratio, "×");
            bench::printTableRow(name + QStringLiteral(": start → search index caught up (background)"),
                                 QStringLiteral("—"), indexed, "s");
        }
    return 0;
}

}  // namespace vorel::bench::restore_archive
