// Assembling the context of one turn at a large chat's scale: 10,000 stored messages, 20 injected
// prompts (half in the system block, half placed at depths), role play with every character row,
// notebook and long-term memory rows, two regex rules, and knowledge recall over three books of
// 2,000 segments each with 1,536-dimensional vectors. The embeddings endpoint is a loopback
// server. "warm" is every turn after the first (the books' vectors already decoded); "cold" drops
// the decoded vectors before each build, which is what every turn would cost if the side files
// were decoded per turn.
#include "chat/session/chat_session.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/turn_regex_rules.h"
#include "prompt/thinking_log.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/notebook_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/vector_book_cache.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"
#include "worldinfo/memory_service.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <random>

namespace vorel::bench::context_assembly {

namespace {

// Stored messages only: the list handed to the assembler holds one more, the new user question
// appended after them.
constexpr int kMessages = 10000;
constexpr int kBooks = 3;
constexpr int kSegments = 2000;
constexpr int kDimension = 1536;

// Draws from the caller's generator, so each call continues one sequence. The query and every
// segment take their length from kDimension, so they can be compared. The cosine of two such
// vectors stays near 0, with a spread of about 1/sqrt(1536), or 0.026.
std::vector<double> randomVector(std::mt19937& rng) {
    std::normal_distribution<double> d;
    std::vector<double> v(kDimension);
    for (double& x : v) x = d(rng);
    return v;
}

// What both benchmarks share. `engine` is a plain pointer into `session`, so it is valid only
// while that session lives; `messages` and `record` are reused by each iteration and must stay
// unchanged.
struct World {
    test::TestEnv env;
    test::LoopbackHttpServer server;
    std::shared_ptr<ChatSession> session;
    ChatTurnEngine* engine = nullptr;
    Json messages = Json::array();
    Json record;
};

// Built on the first call and then shared, so its cost falls before the timed loop. The object is
// never deleted, which keeps its Qt members from being destroyed after main's application object
// is gone. The waits inside need that application to exist already.
World& world() {
    static World* w = [] {
        auto* out = new World;
        // The fixed seed makes runs repeatable. Query, segment vectors and message lengths come
        // from this one generator in that order, so adding a draw or changing a count shifts all
        // later values.
        std::mt19937 rng(3);
        const std::vector<double> query = randomVector(rng);
        // The vector is captured by copy because the handler is called long after this lambda has
        // returned. Each request gets the same single embedding, whatever text was sent.
        out->server.setHandler([query](const test::LoopbackHttpServer::Request&) {
            return test::LoopbackHttpServer::Response::json(QByteArray::fromStdString(
                Json{{"data", Json::array({Json{{"embedding", query}, {"index", 0}}})}}.dump()));
        });

        const std::shared_ptr<AppStores> storage = out->env.chat().stores;
        storage->preferences().saveSystemPrompt(QStringLiteral("You are {{char}}, talking with {{user}}. It is {{hour}}:{{minute}}."),
                                  50, 20000, false, 0.7);
        Json prompts = Json::array();
        for (int i = 0; i < 20; ++i) {
            // Even prompts are "relative", odd ones "chat_history". Integer division gives the odd
            // ones one depth each: prompt 1 gets 1, prompt 3 gets 2, prompt 19 gets 10.
            const bool relative = i % 2 == 0;
            prompts.push_back(
                Json{{"id", "p" + std::to_string(i)},
                     {"name", "prompt " + std::to_string(i)},
                     {"content", "Injected rule " + std::to_string(i) +
                                     " for {{char}}: keep the tone consistent and never break character."},
                     {"role", "system"},
                     {"position", relative ? "relative" : "chat_history"},
                     {"depth", 1 + i / 2},
                     {"enableStatus", "global"}});
        }
        test::storeInjectedPrompts(storage->prompts(), prompts);

        // Joined with commas into the role's enabled_knowledge_books below, so a book name must
        // not contain a comma.
        QStringList books;
        for (int b = 0; b < kBooks; ++b) {
            const QString name = QStringLiteral("book%1.txt").arg(b);
            QCoro::waitFor(storage->knowledgeBooks().createEmptyKnowledgeBook(name));
            // Rebuilt for each book, so just one book's 2,000 × 1,536 = 3,072,000 numbers are held
            // as JSON here at a time.
            Json chunks = Json::array();
            for (int s = 0; s < kSegments; ++s)
                chunks.push_back(Json{{"content", "Segment " + std::to_string(s) + " of book " + std::to_string(b) +
                                                      ": the northern pass is closed in winter and the river freezes."},
                                      {"embeddings", randomVector(rng)}});
            QCoro::waitFor(storage->knowledgeBooks().saveVectorizedContent(name, chunks));
            books << name;
        }

        // The notebook rows, the memories and the record's "id" all use this one id; changing it
        // in one place alone would detach the seeded rows from the chat being assembled.
        const QString chatId = QStringLiteral("bench-chat");
        storage->preferences().saveNotebookAutoLoadCategories(chatId, {QStringLiteral("character")});
        NotebookStore& notebook = storage->notebook();
        for (int i = 0; i < 20; ++i)
            QCoro::waitFor(notebook.setKvData(chatId, QStringLiteral("character"), QStringLiteral("Person %1").arg(i),
                                        QStringLiteral("{\"info\": \"a villager who sells bread\"}")));
        auto memory = std::make_shared<MemoryService>();
        QStringList memories;
        for (int i = 0; i < 50; ++i) memories << QStringLiteral("Memory %1: the user likes tea with honey.").arg(i);
        QCoro::waitFor(memory->saveMemory(chatId, memories, false));

        // The first rule, `\*+` once C++ unescapes it, deletes runs of asterisks: "*waves*"
        // becomes "waves".
        const Json regex = Json::array({Json{{"id", "r1"},
                                             {"scriptName", "trim stars"},
                                             {"findRegex", "\\*+"},
                                             {"replaceString", ""},
                                             {"placement", "BEFORE_TO_API"}},
                                        Json{{"id", "r2"},
                                             {"scriptName", "names"},
                                             {"findRegex", "\\[(\\w+)\\]"},
                                             {"replaceString", "$1"},
                                             {"placement", "BEFORE_TO_API"},
                                             {"useReplaceStringAsNotebookKey", true}}});
        // Numbers and switches inside "role" are strings, and the regex rules are JSON text within
        // JSON, hence the dump(). The embedding URL is taken from the running server, so no
        // request for vectors needs to leave the machine.
        out->record = Json{{"id", toStd(chatId)},
                           {"role_play_enabled", true},
                           {"role",
                            {{"id", "role1"},
                             {"name", "Alice"},
                             {"desp", "A knight of the northern pass."},
                             {"system_prompt", "Stay in character."},
                             {"personality", "Brave, kind."},
                             {"scenario", "A snowy castle."},
                             {"mes_example", "<START> Hello, traveller."},
                             {"post_history_instructions", "Answer as {{char}}."},
                             {"enabled_knowledge_books", toStd(books.join(','))},
                             {"similarity_threshold", "0.0"},
                             {"max_recall_count", "5"},
                             {"regex_enabled", "true"},
                             {"regex_settings_json", regex.dump()}}},
                           {"mask", {{"name", "Bob"}, {"desp", "A travelling bard."}}},
                           {"api",
                            {{"id", "api1"},
                             {"name", "Bench"},
                             {"apiKey", "sk-bench"},
                             {"chatModel", "m"},
                             {"embeddingModel", "emb"},
                             {"embeddingApiUrl", toStd(out->server.url("/v1"))},
                             {"apiSystemPrompt", "Be concise."}}},
                           {"long_term_memory_enabled", true},
                           {"recent_history_count", 2}};

        std::uniform_int_distribution<int> len(40, 400);
        // Counting from 1 makes odd messages the user's and even ones the assistant's, so message
        // 10,000 is a reply and the question added below keeps the turns alternating. Message 27,
        // for example, is from the user and names "[Person 7]", one of the 20 notebook keys.
        for (int i = 1; i <= kMessages; ++i) {
            const std::string text = "Message " + std::to_string(i) + " *waves* at [Person " + std::to_string(i % 20) +
                                     "] " + std::string(size_t(len(rng)), 'x');
            out->messages.push_back(Json{{"id", std::to_string(i)},
                                         {"role", i % 2 ? "user" : "assistant"},
                                         {"content", text},
                                         {"timestamp", "2024-05-01T10:00:00.000"}});
        }
        // The turn being answered. Unlike the stored messages it carries no "id".
        out->messages.push_back(Json{{"role", "user"},
                                     {"content", "What do you know about the northern pass?"},
                                     {"timestamp", "2024-05-01T11:00:00.000"}});

        out->session = std::make_shared<ChatSession>(out->record, out->env.chat());
        // The state gets the same store and memory service that were seeded above, and gets them
        // before the regex rules and knowledge settings are loaded and the first build runs.
        ChatSessionState& state = out->session->state();
        state.stores = storage;
        state.memoryService = memory;
        state.historyCount = 50;
        state.maxTokens = 20000;
        out->engine = &out->session->engine();
        QCoro::waitFor(out->engine->regex().loadRegexConfig());
        out->engine->recall().initializeKnowledgeSettings();
        // One build up front: the books' side files are decoded here, as on the chat's first turn.
        (void)QCoro::waitFor(out->engine->context().getContextMessages(out->record, out->messages));
        return out;
    }();
    return *w;
}

// Times one complete build per iteration. Both variants use the same world and differ only in
// whether the decoded vectors survive between builds.
void assemble(benchmark::State& st, bool dropVectors) {
    World& w = world();
    size_t entries = 0;
    for (auto _ : st) {
        // Clearing the log, dropping the vectors and copying more than 10,000 messages are
        // preparation and stay outside the measured time.
        st.PauseTiming();
        ThinkingLog::clear();
        // Needed before the first iteration too, since the build in world() has already filled the
        // cache.
        if (dropVectors) VectorBookCache::clear();
        // A fresh copy each time: the call below moves from its argument, and moving from the
        // shared list would leave later iterations without their messages.
        Json messages = w.messages;  // what the turn hands over: the stored list, moved in
        st.ResumeTiming();
        auto task = w.engine->context().getContextMessages(w.record, std::move(messages));
        // The timed span ends when the coroutine has finished, so waiting on the event loop counts
        // towards wall-clock time.
        const Json context = QCoro::waitFor(std::move(task));
        entries = context.size();
    }
    st.counters["entries"] = double(entries);
    // Read from the session state after the loop, not from the returned context. A 0 warns that
    // the figures were taken with no recalled knowledge in the state.
    st.counters["knowledge"] = w.session->state().lastKnowledgeBaseContent ? 1 : 0;
}

void BM_AssembleContextWarm(benchmark::State& st) { assemble(st, false); }
void BM_AssembleContextColdVectors(benchmark::State& st) { assemble(st, true); }

}  // namespace

// Five repetitions reported only as aggregates such as mean and median. The world is static, so
// repetitions do not rebuild it.
VOREL_BENCHMARK(BM_AssembleContextWarm)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// The count is fixed at three slow builds instead of being chosen by the library.
VOREL_BENCHMARK(BM_AssembleContextColdVectors)->Unit(benchmark::kMillisecond)->Iterations(3);

VOREL_BENCH_MAIN(int argc, char** argv) {
    // Must come before the benchmarks run, because the coroutine waits in world() and assemble()
    // spin a Qt event loop.
    QCoreApplication app(argc, argv);
    // Removes the flags it recognises from argv, so whatever the next check still finds is a
    // mistyped or unknown option and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::context_assembly
