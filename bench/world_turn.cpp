// A turn as a person sends it, over the application as `vorel` starts it (AppWorld, the root view
// in its 400 × 800 window): a story chat of 100,000 stored messages with a 1,000-event event book
// (an unlock condition on every event, half on a status value, half on a keyword), three
// knowledge books of 2,000 segments with 1,536-dimensional vectors (the embeddings come from the
// same server) and 20 injected prompts, opened from the chat list; a question typed into its input
// at a fast typist's pace, and Ctrl+Enter, to the chat request read whole by an OpenAI-compatible
// server on a thread of its own. Six turns: the first in the page and the five next; the phases
// printed are Ctrl+Enter → the input taken (the message stored and on its way) → the request at
// the server. (The plain send row runs in the person paths' suite.)
#include "paced_sse_server.h"
#include "table_row.h"
#include "world_chat.h"
#include "chat/session/chat_session.h"
#include "chat/ui/chat_list_page.h"
#include "shell/home/my_home_page.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/event_book_store.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "support/store_seeds.h"

#include <QApplication>
#include <cstdio>
#include <random>
#include <vector>

namespace vorel::bench::world_turn {

namespace {

constexpr int kTurns = 6;
constexpr int kBooks = 3;
constexpr int kSegments = 2000;
constexpr int kDimension = 1536;
constexpr int kEvents = 1000;

std::vector<double> randomVector(std::mt19937& rng) {
    std::normal_distribution<double> d;
    std::vector<double> v(kDimension);
    for (double& x : v) x = d(rng);
    return v;
}

struct Chat {
    QString id;
    QString label;
    int messages;
    bool story;
};

const Chat kChats[] = {
    {QStringLiteral("story-100k"), QStringLiteral("story"), 100000, true},
};

// The knowledge books, the injected prompts, the event book and the chats' messages, stored before
// the application starts.
void seed(test::TestEnv& env, std::mt19937& rng) {
    AppStores& stores = env.stores();
    for (const Chat& chat : kChats)
        seedWorldMessages(stores, chat.id, chat.messages,
                          chat.story ? "Evening at the inn. <statusBar><HP>80</HP><Place>inn</Place></statusBar>"
                                     : std::string());
    for (int b = 0; b < kBooks; ++b) {
        const QString name = QStringLiteral("book%1.txt").arg(b);
        QCoro::waitFor(stores.knowledgeBooks().createEmptyKnowledgeBook(name));
        Json chunks = Json::array();
        for (int s = 0; s < kSegments; ++s)
            chunks.push_back(Json{{"content", "Segment " + std::to_string(s) + " of book " + std::to_string(b) +
                                                  ": the northern pass is closed in winter and the river freezes."},
                                  {"embeddings", randomVector(rng)}});
        QCoro::waitFor(stores.knowledgeBooks().saveVectorizedContent(name, chunks));
    }
    Json prompts = Json::array();
    for (int i = 0; i < 20; ++i)
        prompts.push_back(Json{{"id", "p" + std::to_string(i)},
                               {"name", "prompt " + std::to_string(i)},
                               {"content", "Injected rule " + std::to_string(i) +
                                               " for {{char}}: keep the tone consistent and never break character."},
                               {"role", "system"},
                               {"position", i % 2 == 0 ? "relative" : "chat_history"},
                               {"depth", 1 + i / 2},
                               {"enableStatus", "global"}});
    test::storeInjectedPrompts(stores.prompts(), prompts);
    Json events = Json::array();
    for (int i = 0; i < kEvents; ++i) {
        const bool status = i % 2 == 0;
        events.push_back(Json{
            {"id", "e" + std::to_string(i)},
            {"number", i + 1},
            {"title", "Event " + std::to_string(i)},
            {"desp", "The party reaches place " + std::to_string(i) + "."},
            {"processPrompt", ""},
            {"unlockType", status ? "status" : "keywords"},
            {"unlockCondition", status ? Json::array({Json{{"key", "HP"}, {"op", "gte"}, {"value", 70 + i}}}).dump()
                                       : "the password " + std::to_string(i)},
            {"completeType", "status"},
            {"compeletCondition", Json::array({Json{{"key", "Place"}, {"op", "eq"}, {"value", "gate " + std::to_string(i)}}}).dump()},
            {"backgroundImage", ""},
            {"knowledgeBook", ""}});
    }
    Json book = {{"id", "b1"}, {"name", "The long road"}, {"events", events}};
    QCoro::waitFor(stores.eventBooks().saveEventBook(book));
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::mt19937 rng(3);
    PacedSseServer server;
    server.answerEmbeddings(Json{{"data", Json::array({Json{{"embedding", randomVector(rng)}, {"index", 0}}})}}.dump());
    QElapsedTimer seeding;
    seeding.start();
    test::AppWorld::Options options;
    options.beforeStart = [&rng](test::TestEnv& env) { seed(env, rng); };
    test::AppWorld world(options);
    if (!world.started()) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    std::printf("world seeded and started in %.1f s\n", double(seeding.elapsed()) / 1000.0);

    world.useModelServer(server.url(QStringLiteral("/v1")));
    auto withEmbeddings = [url = toStd(server.url(QStringLiteral("/v1")))](Json& list) {
        for (Json& c : list)
            if (c.value("id", std::string()) == "api1") {
                c["embeddingModel"] = "emb";
                c["embeddingApiUrl"] = url;
            }
        return true;
    };
    QCoro::waitFor(world.stores().apiConfigs().editApiConfigs(std::move(withEmbeddings)));
    world.putRole(Json{{"id", "r1"}, {"name", "Ada"}, {"desp", "A patient astronomer."}});
    world.putRole(Json{{"id", "r2"},
                       {"name", "Alice"},
                       {"desp", "A knight of the northern pass."},
                       {"personality", "Brave, kind."},
                       {"scenario", "A snowy castle."},
                       {"mes_example", "<START> Hello, traveller."},
                       {"enabled_knowledge_books", "book0.txt,book1.txt,book2.txt"},
                       {"similarity_threshold", "0.0"},
                       {"max_recall_count", "5"}});
    for (const Chat& chat : kChats) {
        Json extra = Json::object();
        if (chat.story)
            extra["eventData"] = Json{{"enabled", true}, {"eventBookId", "b1"}, {"eventBooks", {{"b1", {{"events", Json::object()}}}}}};
        world.addChat(chat.id, chat.id, chat.story ? QStringLiteral("r2") : QStringLiteral("r1"), QStringLiteral("api1"), extra);
    }

    for (const Chat& chat : kChats) {
        ChatDetailPage* page = world.openChatFromList(chat.id);
        // The chat list's click may land while the page still lays out: it is on top soon after.
        if (!page)
            page = world.waitForTop<ChatDetailPage>(
                [&chat](ChatDetailPage* p) { return p->chatId() == chat.id && test::AppWorld::chatShown(p); });
        if (!page) {
            QWidget* top = world.topPage();
            auto* open = qobject_cast<ChatDetailPage*>(top);
            std::fprintf(stderr, "the chat %s did not open: top %s, %s\n", qPrintable(chat.id),
                         top ? top->metaObject()->className() : "none",
                         open ? qPrintable(QStringLiteral("id %4 ready %1 loading %2 scrolled %3")
                                               .arg(open->servicesReady())
                                               .arg(open->isInitialLoading())
                                               .arg(open->initialScrollDone()).arg(open->chatId()))
                              : "");
            return 1;
        }
        std::optional<Clock::time_point> taken;
        const QMetaObject::Connection watch =
            QObject::connect(&page->session(), &ChatSession::inputTaken, [&taken] { taken = Clock::now(); });
        std::vector<double> first, next, toTaken;
        for (int turn = 0; turn < kTurns; ++turn) {
            typeInto(page, QStringLiteral("What do you know about the northern pass, %1?").arg(turn), kKeyIntervalMs);
            test::endEventLoopTurn(2);
            const int before = server.chatRequests();
            taken.reset();
            const auto pressed = Clock::now();
            pressCtrlEnter(page);
            if (!test::waitUntil([&] { return server.chatRequests() > before; }, 60000)) {
                std::fprintf(stderr, "no request reached the server\n");
                return 1;
            }
            const double ms = msBetween(pressed, server.lastChatRequestAt());
            (turn == 0 ? first : next).push_back(ms);
            if (taken) toTaken.push_back(msBetween(pressed, *taken));
            std::printf("%s, turn %d: Ctrl+Enter → input taken %.1f ms → request at the server %.1f ms\n",
                        qPrintable(chat.label), turn, taken ? msBetween(pressed, *taken) : -1.0, ms);
            test::waitUntil([page] { return !page->state().isRequesting && !page->state().isSending; }, 60000);
            test::endEventLoopTurn(2);
        }
        QObject::disconnect(watch);
        const QString path = chat.story
                                 ? QStringLiteral("a turn in a 100k-message chat with a 1,000-event book, 3 knowledge "
                                                  "books of 2,000 segments and 20 injected prompts: Ctrl+Enter → request at the server")
                                 : QStringLiteral("send, Ctrl+Enter → request at the server (%1)").arg(chat.label);
        bench::printTableRow(path + QStringLiteral(", first in the page"), QStringLiteral("≤ 50 ms"), first, "ms");
        bench::printTableRow(path + QStringLiteral(", next"), QStringLiteral("≤ 50 ms"), next, "ms");
        bench::printTableRow(path + QStringLiteral(": the input taken"), QStringLiteral("—"), toTaken, "ms");
        // Back to the chat list, as a person leaves: ← (twice past the back guard).
        for (int i = 0; i < 2 && world.topPage() != world.home(); ++i) {
            if (auto* open = qobject_cast<ChatDetailPage*>(world.topPage())) test::AppWorld::click(open->backButton());
            test::endEventLoopTurn(2);
        }
        test::waitUntil([&] { return world.topPage() == world.home(); });
    }
    return 0;
}

}  // namespace vorel::bench::world_turn
