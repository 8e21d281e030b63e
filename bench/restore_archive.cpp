// Restoring a backup archive of 20,000, 100,000 and 200,000 messages (200 messages a chat, some
// 1.5 kB each) into an empty world, from the restore's start to its end, beside unpacking the same
// archive alone (what any restore has to do first): the restore's goal is within three times the
// unpacking. Each is run three times; the rows give the median and range. Sizes given on the command
// line (message counts) replace the three, for profiling one of them.
#include "bench_support.h"
#include "table_row.h"
#include "storage/backup/backup_creator.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/backup/zip_extractor.h"
#include "storage/stores/app_stores.h"
#include "storage/chat_services.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace vorel::bench::restore_archive {

namespace {

constexpr int kRuns = 3;

// The world's messages in one statement per table.
void seed(AppStores& stores, int messages) {
    auto job = [messages](DbHandle& h) {
        h.run(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO chats (id, title, created_at, updated_at, data) "
            "SELECT 'chat-' || i, 'Chat ' || i, '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000', "
            "'{\"title\":\"Chat\"}' FROM n",
            {messages / 200});
        h.run(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
            "SELECT 'chat-' || (i % ?), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
            "'Message ' || i || ': ' || replace(hex(zeroblob(5)), '00', 'the rain taps on the window while the "
            "fire crackles, and she smiles at the old story once more, asking what happened next, and he tells it "
            "again with a new ending each time (' || i || '). '), "
            "strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || i || ' seconds'), lower(hex(randomblob(16))), 0, 1 "
            "FROM n",
            {messages, messages / 200});
    };
    bench::await(stores.database().transaction(std::move(job)));
}

double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// Restored messages left waiting for the search index, which catches up after the restore.
qint64 waitingForIndex(AppStores& stores) {
    auto counting = [](DbHandle& h) {
        return qint64(h.queryFirst("SELECT count(*) AS n FROM messages_trigram_pending").value("n", int64_t(0)));
    };
    return bench::await(stores.database().run(std::move(counting)));
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir shelf;
    std::vector<int> sizes;
    for (const QString& arg : app.arguments().mid(1))
        if (const int n = arg.toInt(); n >= 200) sizes.push_back(n);
    if (sizes.empty()) sizes = {20000, 100000, 200000};
    for (int messages : sizes) {
        QString archive;
        {
            test::TestEnv source;
            seed(source.stores(), messages);
            const QString made = bench::await(BackupCreator(source.chat().stores).createBackup({}));
            archive = shelf.filePath(QStringLiteral("world-%1.zip").arg(messages));
            if (!QFile::copy(made, archive)) std::fprintf(stderr, "the archive was not made\n");
        }
        std::printf("archive of %d messages: %.1f MB\n", messages, double(QFileInfo(archive).size()) / 1048576.0);
        std::vector<double> unzip, restore, ratio, indexed;
        for (int run = 0; run < kRuns; ++run) {
            QTemporaryDir target;
            QElapsedTimer clock;
            clock.start();
            ZipExtractor(archive, {}).extract(
                target.path(), [](const ZipExtractor::Entry&) { return true; }, ExtractLimits{});
            unzip.push_back(seconds(clock));

            test::TestEnv world;
            BackupRestorer restorer(world.chat().stores);
            clock.start();
            const auto result =
                bench::await(restorer.restore(archive, BackupSelection::allCategories(), Json::object(), {}));
            restore.push_back(seconds(clock));
            if (!result.ok) std::fprintf(stderr, "the restore failed: %s\n", qPrintable(result.message));
            ratio.push_back(restore.back() / unzip.back());
            // Search finds the restored messages from here on (it indexes what waits first); the
            // index catches up on its own in the background.
            while (waitingForIndex(world.stores()) > 0) {
            }
            indexed.push_back(seconds(clock));
        }
        const QString size = QStringLiteral("%1k").arg(messages / 1000);
        bench::printTableRow(QStringLiteral("restore of a %1-message archive: unpacking it alone").arg(size),
                             QStringLiteral("—"), unzip, "s");
        bench::printTableRow(QStringLiteral("restore of a %1-message archive: start → restored").arg(size),
                             QStringLiteral("≤ 3× unpacking"), restore, "s");
        bench::printTableRow(QStringLiteral("restore of a %1-message archive: restore ÷ unpacking").arg(size),
                             QStringLiteral("≤ 3"), ratio, "×");
        bench::printTableRow(
            QStringLiteral("restore of a %1-message archive: start → search index caught up (background)").arg(size),
            QStringLiteral("—"), indexed, "s");
    }
    return 0;
}

}  // namespace vorel::bench::restore_archive
