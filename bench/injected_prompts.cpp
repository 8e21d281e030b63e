// The injected prompt library at 5,000 prompts of about 1 KB each, in 25 groups.
// BM_LoadLibrary: what opening the library page costs: reading the stored list, migrating it (no
// legacy label left, so nothing is written) and building the groups and the search texts.
// BM_SearchKeystroke: one keystroke in the search field: the filter over the kept lower-cased
// names and contents, for a text found in a few prompts and for one found in none (every content
// scanned to its end).
// BM_PageSearchKeystroke: the same keystroke on the page, the list of cards included.
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "support/store_seeds.h"
#include "support/test_env.h"
#include "worldinfo/injected_prompt_library.h"
#include "worldinfo/ui/injected_prompts_page.h"

#include "bench_suite.h"
#include <QApplication>

namespace vorel::bench::injected_prompts {

namespace {

constexpr int kPrompts = 5000;

Json makeLibrary() {
    const std::string sentence =
        "The rain taps on the window of the old inn while {{char}} tells {{user}} about the bridge. "
        "雨夜里旅店的炉火噼啪作响。";
    Json list = Json::array();
    for (int i = 0; i < kPrompts; ++i) {
        std::string content = "Prompt " + std::to_string(i) + ": ";
        while (content.size() < 1024) content += sentence;
        if (i % 500 == 7) content += " Lighthouse keeper.";
        list.push_back(Json{{"id", std::to_string(1700000000000LL + i)},
                            {"name", "Injected prompt number " + std::to_string(i)},
                            {"content", content},
                            {"role", i % 3 ? "system" : "user"},
                            {"position", i % 2 ? "relative" : "chat_history"},
                            {"depth", i % 10 + 1},
                            {"enableStatus", i % 4 ? "global" : "manual"},
                            {"group", "group " + std::to_string(i % 25)}});
    }
    return list;
}

test::TestEnv& world() {
    static test::TestEnv* env = [] {
        auto* e = new test::TestEnv;
        test::storeInjectedPrompts(e->stores().prompts(), makeLibrary());
        return e;
    }();
    return *env;
}

void BM_LoadLibrary(benchmark::State& state) {
    PromptStore& store = world().stores().prompts();
    for (auto _ : state) {
        InjectedPromptLibrary library(store);
        library.load();
        benchmark::DoNotOptimize(library.groups().size());
    }
    state.SetItemsProcessed(state.iterations() * kPrompts);
}
VOREL_BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    InjectedPromptLibrary library(world().stores().prompts());
    library.load();
    const QString found = QStringLiteral("lighthouse");
    const QString missing = QStringLiteral("zeppelin");
    const QString& query = state.range(0) ? found : missing;
    int n = 0;
    for (auto _ : state) {
        // Alternating between the text and one letter less, as typing and deleting do.
        library.setSearchQuery(++n % 2 ? query : query.left(query.size() - 1));
        benchmark::DoNotOptimize(library.filtered().size());
    }
    state.SetLabel(state.range(0) ? "found in 10 prompts" : "found in none");
}
VOREL_BENCHMARK(BM_SearchKeystroke)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PageSearchKeystroke(benchmark::State& state) {
    InjectedPromptsPage page(world().stores().prompts());
    page.resize(480, 900);
    page.show();
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        page.setSearchQuery(++n % 2 ? QStringLiteral("lighthouse") : QStringLiteral("lighthous"));
        QCoreApplication::processEvents();
    }
}
VOREL_BENCHMARK(BM_PageSearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::injected_prompts
