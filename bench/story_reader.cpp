// The story reader on a story of 10,000 lines (about 2 MB of JSON), in a temporary world.
// BM_OpenReader: from the open call (the list's record in hand) to the first painted frame with
// the lines placed, scrolled to the end (the last line's row built and in sight). The page is closed between iterations, so every open decodes anew.
// BM_Reveal: one press of the foot button that reveals the next line: the session's step (the
// whole story handed to the write queue) and the list's step (the new row built and placed), on
// the UI thread. The file write itself runs on a worker thread.
// The number of line rows built is reported: it stays with the viewport, not with the story.
#include "bench_support.h"
#include "core/ui/app_navigator.h"
#include "shell/app_context.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/story_store.h"
#include "story/story_session.h"
#include "story/story_session_registry.h"
#include "story/ui/story_detail_page.h"
#include "story/ui/story_talk_list.h"
#include "support/test_env.h"
#include "table_row.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <chrono>
#include <vector>

namespace vorel::bench::story_reader {

namespace {

constexpr int kLines = 10000;

Json longStory() {
    Json data = {{"meta", {{"name", "The Long Road"}, {"detail", "Ten thousand lines"}}},
                 {"roles", Json::parse(R"([{"id":"lin","name":"Lin","base64":"","ismain":true},
                                           {"id":"mei","name":"Mei","base64":"","ismain":false}])")},
                 {"talks", Json::array()}};
    for (int i = 0; i < kLines; ++i) {
        const std::string n = std::to_string(i);
        const std::string text = "Line " + n +
                                 ": the rain taps on the *window* while the fire crackles, and she smiles at the old "
                                 "map spread across the table, tracing the road they walked in the **winter**.";
        if (i % 5 == 4)
            data["talks"].push_back({{"id", "t" + n}, {"type", "aside"}, {"role_id", "narrator"}, {"text", text}});
        else
            data["talks"].push_back(
                {{"id", "t" + n}, {"type", "dialogue"}, {"role_id", i % 2 ? "mei" : "lin"}, {"text", text}});
    }
    return data;
}

struct World {
    std::unique_ptr<test::TestEnv> env = std::make_unique<test::TestEnv>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    AppNavigator* nav = nullptr;
    Json record;

    World() {
        QCoro::waitFor(PathUtils::init());
        window->resize(420, 860);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QWidget; });
        nav->pushNamed(QStringLiteral("/"));
        window->show();
        Json data = longStory();
        data["last_read_index"] = kLines;
        const QString content = dumpCompact(data);
        std::printf("story of %d lines, %.2f MB\n", kLines, content.toUtf8().size() / 1048576.0);
        record = {{"id", "long"}, {"title", "The Long Road"}, {"content", toStd(content)}};
        QCoro::waitFor(env->stores().stories().addStoryConfig(record));
    }
    StoryWiring wiring() const { return {env->chat().stores, &env->context().storySessions()}; }
};

// Made on first use and gone before the application object (its widgets need it).
std::unique_ptr<World>& worldHolder() {
    static std::unique_ptr<World> w;
    return w;
}

World& world() {
    if (!worldHolder()) worldHolder() = std::make_unique<World>();
    return *worldHolder();
}

// Notes the first paint of the lines once they are placed: every line shown and the last one's row
// built and in sight (a paint before that shows the person nothing of the story's end).
class PaintWatch : public QObject {
public:
    StoryTalkList* list = nullptr;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint || !list || list->shownCount() != kLines) return false;
        const QWidget* last = list->rowWidget(list->rowCount() - 1);
        if (last && last->isVisible() && last->geometry().intersects(list->viewport()->rect())) painted = true;
        return false;
    }
};

void closeAll() {
    World& w = world();
    while (w.nav->canPop()) w.nav->pop();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void BM_OpenReader(benchmark::State& state) {
    World& w = world();
    int built = 0;
    std::vector<double> opens;
    for (auto _ : state) {
        PaintWatch watch;
        const auto started = std::chrono::steady_clock::now();
        StoryDetailPage* page = StoryDetailPage::open(w.nav, w.wiring(), w.record);
        if (!page) {
            state.SkipWithError("the story did not open");
            break;
        }
        watch.list = page->talkList();
        page->talkList()->viewport()->installEventFilter(&watch);
        if (!bench::spinUntil([&] { return watch.painted; }, 10000)) state.SkipWithError("never painted");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        opens.push_back(seconds * 1e3);
        built = page->talkList()->builtRowCount();
        if (page->talkList()->shownCount() != kLines) state.SkipWithError("not every line shown");
        page->talkList()->viewport()->removeEventFilter(&watch);
        closeAll();
    }
    state.counters["rows_built"] = built;
    bench::printTableRow(QStringLiteral("story reader, 10,000 lines: open → last lines painted in place"),
                         QStringLiteral("–"), opens, "ms");
}
VOREL_BENCHMARK(BM_OpenReader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Reveal(benchmark::State& state) {
    World& w = world();
    // Half the story read: every press reveals one more line.
    Json record = w.record;
    auto data = parseJson(jsonText(record, "content").toUtf8(), 256);
    (*data)["last_read_index"] = kLines / 2;
    record["content"] = toStd(dumpCompact(*data));
    StoryDetailPage* page = StoryDetailPage::open(w.nav, w.wiring(), record);
    if (!page) {
        state.SkipWithError("the story did not open");
        return;
    }
    // Let the opening settle (the prepared written form of the lines included).
    bench::spinUntil([] { return false; }, 1500);
    const bool withLayout = state.range(0) == 1;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        page->onFootTapped();
        if (withLayout) page->talkList()->layoutRows();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        state.PauseTiming();
        bench::spinUntil([] { return false; }, 20);
        state.ResumeTiming();
    }
    state.counters["rows_built"] = page->talkList()->builtRowCount();
    closeAll();
}
VOREL_BENCHMARK(BM_Reveal)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    worldHolder().reset();
    return 0;
}

}  // namespace vorel::bench::story_reader
