// After a restore of 100,000 chat-like messages (200 a chat) into an empty world, what a person
// meets while the search index takes the restored messages in: the first search in a chat right
// after the restore (the first page of 40 hits for "the" and the count, what the search page asks
// for first), and a chat's newest page of 20 (what opening a chat waits for) read every 100 ms, a
// chat after another, until the index holds every restored message; then the same search once more.
// Each restore is run twice. Arguments: a message count replaces 100,000.
#include "restore_world.h"
#include "table_row.h"
#include "chat/continue_marker.h"
#include "storage/backup/backup_restorer.h"
#include "storage/backup/backup_selection.h"
#include "storage/chat_row_store.h"
#include "storage/stores/chat_store.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorel::bench::restore_catch_up {

namespace {

// Measures how searching and opening chats respond while the search index is still working through
// freshly restored messages. One archive is made up front, and each run restores it into a new
// world, searches once, then alternates newest-page reads with pauses until no message is pending,
// and searches again. The timings of the runs collect in vectors that are printed as table rows at
// the end. The order matters: the first search has to come straight after the restore, before the
// index has had time to catch up.
constexpr int kRuns = 2;

// Counts the rows still pending for the index, on the database's own handle. A result without "n"
// reads as 0, which the polling loop takes as caught up.
qint64 waitingForIndex(AppStores& stores) {
    auto counting = [](DbHandle& h) {
        return qint64(h.queryFirst("SELECT count(*) AS n FROM messages_trigram_pending").value("n", int64_t(0)));
    };
    return bench::await(stores.database().run(std::move(counting)));
}

// Keeps fractions of a millisecond: 2,500,000 ns gives 2.5.
double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

struct SearchTimes {
    double page = 0;
    double count = 0;
};

// Times the page and the count one after the other, restarting the clock between them so that
// neither includes the other. The chat needs at least 40 messages matching "the".
SearchTimes searchOnce(ChatStore& chats, const QString& chat) {
    const MessageSearch search{chat, QStringLiteral("the"), QString::fromLatin1(kContinueMarker)};
    SearchTimes t;
    QElapsedTimer clock;
    clock.start();
    const Json page = bench::await(chats.searchMessagePage(search, 0, 40));
    t.page = msSince(clock);
    clock.start();
    const qint64 hits = bench::await(chats.countMessageHits(search));
    t.count = msSince(clock);
    // Wrong results are reported on stderr but the times are still returned, so a run with this
    // message has timings that can't be relied on.
    if (page.size() != 40 || hits < 40) std::fprintf(stderr, "wrong hits: %zu, %lld\n", page.size(), qint64(hits));
    return t;
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the default must be set
    // before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int messages = 100000;
    for (const QString& arg : app.arguments().mid(1))
        if (const int n = arg.toInt(); n >= kMessagesPerChat) messages = n;
    QTemporaryDir shelf;
    const MadeArchive made =
        makeRestoreArchive(messages, RestoreText::Chat, {}, shelf.filePath(QStringLiteral("world.zip")));
    std::printf("archive of %d messages: %.1f MB\n", messages, double(QFileInfo(made.path).size()) / 1048576.0);
    // With 200 messages a chat, 100,000 make 500 chats. The lower limit on the argument keeps this
    // at 1 or more, so the modulo operations below never divide by zero.
    const int chats = messages / kMessagesPerChat;
    std::vector<double> restored, firstPage, firstCount, reads, readsMax, caughtUp, laterPage, laterCount;
    for (int run = 0; run < kRuns; ++run) {
        // A new world for each run makes every restore start empty, with no rows or index left
        // from the run before.
        test::TestEnv world;
        BackupRestorer restorer(world.chat().stores);
        QElapsedTimer clock;
        // This clock isn't restarted after the restore: the later reading for the complete index
        // covers the restore, the first search and all the polling too.
        clock.start();
        const auto result =
            bench::await(restorer.restore(made.path, BackupSelection::allCategories(), Json::object(), {}));
        restored.push_back(secondsOf(clock));
        if (!result.ok) std::fprintf(stderr, "the restore failed: %s\n", qPrintable(result.message));
        ChatStore& store = world.stores().chats();
        const SearchTimes first = searchOnce(store, restoredChat(run % chats));
        firstPage.push_back(first.page);
        firstCount.push_back(first.count);
        std::vector<double> runReads;
        // Pending rows are checked before each read, so every timed read begins with indexing
        // unfinished. If nothing is pending at the first check, the run has no reads at all.
        for (int chat = 1; waitingForIndex(world.stores()) > 0; ++chat) {
            QElapsedTimer read;
            read.start();
            const Json page = bench::await(store.getChatMessagesPaginated(restoredChat(chat % chats), 20));
            runReads.push_back(msSince(read));
            if (page.size() != 20) std::fprintf(stderr, "a short page: %zu\n", page.size());
            // The pause has its own timer and starts after the read was recorded, so it spaces the
            // reads without counting in them. It also means the catch-up time can overshoot by
            // roughly one pause.
            QElapsedTimer pause;
            pause.start();
            bench::waitIdleUntil([&] { return pause.elapsed() >= 100; }, 1000, 100);
        }
        caughtUp.push_back(secondsOf(clock));
        // The percentiles below index into sorted values: with 50 reads the median is element 25,
        // the p95 element 47 and the maximum element 49.
        std::sort(runReads.begin(), runReads.end());
        std::printf("run %d: %zu newest-page reads while the index caught up: median %.2f ms, p95 %.2f, max %.2f\n",
                    run, runReads.size(), runReads.empty() ? 0.0 : runReads[runReads.size() / 2],
                    runReads.empty() ? 0.0 : runReads[runReads.size() * 95 / 100],
                    runReads.empty() ? 0.0 : runReads.back());
        // Reads of all runs are pooled for one row, while the slowest is kept per run. An empty
        // run adds no maximum, since back() needs at least one element.
        reads.insert(reads.end(), runReads.begin(), runReads.end());
        if (!runReads.empty()) readsMax.push_back(runReads.back());
        // Searches the chat after the one searched first, so this run's earlier search hasn't
        // already read the same chat's rows, provided there is more than one chat.
        const SearchTimes later = searchOnce(store, restoredChat((run + 1) % chats));
        laterPage.push_back(later.page);
        laterCount.push_back(later.count);
    }
    // Integer division names the size in whole thousands: 100,000 gives "100k" and 1,500 gives
    // "1k".
    const QString name = QStringLiteral("after a %1k-message restore").arg(messages / 1000);
    // A dash in the second column marks a row that has no goal.
    bench::printTableRow(name + QStringLiteral(": start → restored"), QStringLiteral("—"), restored, "s");
    bench::printTableRow(name + QStringLiteral(": the first search in a chat, first page of hits"),
                         QStringLiteral("≤ 100 ms"), firstPage, "ms");
    bench::printTableRow(name + QStringLiteral(": the first search in a chat, count of hits"), QStringLiteral("—"),
                         firstCount, "ms");
    bench::printTableRow(name + QStringLiteral(": a newest-page read while the index catches up"),
                         QStringLiteral("≤ 16.7 ms"), reads, "ms");
    bench::printTableRow(name + QStringLiteral(": the slowest such read of each restore"), QStringLiteral("—"),
                         readsMax, "ms");
    bench::printTableRow(name + QStringLiteral(": start → search index complete"), QStringLiteral("—"), caughtUp, "s");
    bench::printTableRow(name + QStringLiteral(": a search once the index is complete, first page"),
                         QStringLiteral("—"), laterPage, "ms");
    bench::printTableRow(name + QStringLiteral(": a search once the index is complete, count"), QStringLiteral("—"),
                         laterCount, "ms");
    return 0;
}

}  // namespace vorel::bench::restore_catch_up
