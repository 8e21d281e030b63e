// Keyword search in one chat on the search page alone (the person's search from the chat's action
// is timed in person_paths): a frequent word ("the", in every message)
// typed into the search page of a chat of 100,000 and of 200,000 messages, from the Return key to
// the first result card painted, then until the toast says how many there are; the store's share
// alone: the first page of hits and the count; and the model's search tool, which reads a page. Each row also reports the growth of resident memory the search caused.
// The page is 400x800 on the offscreen platform; the chats sit in the real database beside each
// other (each is the other's "other chats" for the side index).
#include "bench_support.h"
#include "table_row.h"
#include "chat/continue_marker.h"
#include "chat/ui/chat_search_page.h"
#include "storage/chat_row_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "shell/app_context.h"
#include "support/test_env.h"
#include "tools/tool_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <cstdio>

namespace vorel::bench::chat_search_page {

namespace {

constexpr int kRuns = 7;
const char* const kKeyword = "the";

QString chatOf(int messages) { return QStringLiteral("chat-%1k").arg(messages / 1000); }

// One statement per chat, so the side index takes the rows in one go.
void seed(AppStores& stores, int messages) {
    auto job = [chat = toStd(chatOf(messages)), messages](DbHandle& h) {
        h.run("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, 't', 'a', 'b', '{}')", {chat});
        h.run(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
            "SELECT ?, CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
            "'Message ' || i || ': the rain taps on the window while the fire crackles, and she smiles at the old "
            "story once more.', strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || i || ' seconds'), "
            "lower(hex(randomblob(16))), 0, 1 FROM n",
            {messages, chat});
    };
    bench::await(stores.database().transaction(std::move(job)));
}

// Notes when the first result card is painted.
class FirstCardPaint final : public QObject {
public:
    bool painted = false;
    qint64 at = 0;
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String("chatSearchResultCard")) {
            painted = true;
            at = clock->nsecsElapsed();
        }
        return false;
    }
};

struct Figures {
    std::vector<double> answered, firstCard, counted, storePage, storeCount, storeWhole, pageGrowth, wholeGrowth;
};

Figures measure(test::TestEnv& env, int messages) {
    Figures f;
    const QString chat = chatOf(messages);
    ChatSearchPage::Args args;
    args.chatId = chat;
    args.roleName = QStringLiteral("Rex");
    ChatSearchPage page(env.stores().chats(), env.stores().preferences(), args);
    page.resize(400, 800);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) std::fprintf(stderr, "the page was never shown\n");
    FirstCardPaint probe;
    QElapsedTimer clock;
    probe.clock = &clock;
    qApp->installEventFilter(&probe);
    const auto type = [&page](const QString& keyword) {
        page.queryField()->setText(keyword);
        QTest::keyClick(page.queryField(), Qt::Key_Return);
    };
    for (int run = 0; run < kRuns; ++run) {
        // No cards left from the run before.
        type(QStringLiteral("no such words"));
        bench::spinUntil([&page] { return !page.isSearching() && !page.resultCard(0); });
        bench::spinUntil([&page] { return !page.findChild<QWidget*>(QStringLiteral("chatSearchResultCard")); });
        probe.painted = false;
        const long before = bench::residentKiB();
        clock.start();
        type(QString::fromLatin1(kKeyword));
        if (!bench::spinUntil([&] { return probe.painted || !page.isSearching(); }))
            std::fprintf(stderr, "no answer\n");
        f.answered.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!bench::spinUntil([&] { return probe.painted; }) ||
            !bench::spinUntil([&page] { return !page.isSearching() && !page.isCounting(); }))
            std::fprintf(stderr, "the search did not finish\n");
        f.counted.push_back(double(clock.nsecsElapsed()) / 1e6);
        f.firstCard.push_back(double(probe.at) / 1e6);
        f.pageGrowth.push_back(double(bench::residentKiB() - before) / 1024.0);
    }
    qApp->removeEventFilter(&probe);

    ChatStore& chats = env.stores().chats();
    const MessageSearch search{chat, QString::fromLatin1(kKeyword), QString::fromLatin1(kContinueMarker)};
    for (int run = 0; run < kRuns; ++run) {
        clock.start();
        const Json hits = bench::await(chats.searchMessagePage(search, 0, 40));
        f.storePage.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.start();
        const qint64 count = bench::await(chats.countMessageHits(search));
        f.storeCount.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (hits.size() != 40 || count != messages) std::fprintf(stderr, "wrong hits: %lld\n", qint64(count));
        // The model's search tool, as a reply's tool call runs it: its default page of 20.
        const AgentTool tool = env.context().tools().createDatabaseQueryTool(chat);
        const long before = bench::residentKiB();
        clock.start();
        const Json answer = bench::await(tool.handler(Json{{"keyword", kKeyword}}));
        f.storeWhole.push_back(double(clock.nsecsElapsed()) / 1e6);
        f.wholeGrowth.push_back(double(bench::residentKiB() - before) / 1024.0);
        if (answer.value("total_found", 0) != 20 || answer.value("total_matches", qint64(0)) != messages)
            std::fprintf(stderr, "the tool found %s\n", answer.dump().substr(0, 400).c_str());
    }
    return f;
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::TestEnv env;
    QElapsedTimer seeding;
    seeding.start();
    for (int messages : {100000, 200000}) seed(env.stores(), messages);
    std::printf("300,000 messages written in %.1f s\n", double(seeding.elapsed()) / 1000.0);
    for (int messages : {100000, 200000}) {
        const Figures f = measure(env, messages);
        const QString size = QStringLiteral("%1k").arg(messages / 1000);
        bench::printPartRow(QStringLiteral("search page alone (\"the\", %1): Return → first card painted").arg(size),
                             QStringLiteral("< 100 ms"), f.firstCard, "ms");
        bench::printPartRow(QStringLiteral("search page alone (\"the\", %1): Return → first page handed to the page").arg(size),
                             QStringLiteral("—"), f.answered, "ms");
        bench::printPartRow(QStringLiteral("search page alone (\"the\", %1): Return → every hit counted").arg(size),
                             QStringLiteral("—"), f.counted, "ms");
        bench::printPartRow(QStringLiteral("search page alone (\"the\", %1): resident memory growth").arg(size),
                             QStringLiteral("flat"), f.pageGrowth, "MB");
        bench::printPartRow(QStringLiteral("search store (%1): first page of 40 hits").arg(size), QStringLiteral("—"),
                             f.storePage, "ms");
        bench::printPartRow(QStringLiteral("search store (%1): count of hits").arg(size), QStringLiteral("—"),
                             f.storeCount, "ms");
        bench::printTableRow(QStringLiteral("the model's search tool over a chat (\"the\", %1): its page of hits and count").arg(size),
                             QStringLiteral("a page and a count"), f.storeWhole, "ms");
        bench::printTableRow(QStringLiteral("the model's search tool over a chat (\"the\", %1): resident memory growth").arg(size),
                             QStringLiteral("flat"), f.wholeGrowth, "MB");
    }
    return 0;
}

}  // namespace vorel::bench::chat_search_page
