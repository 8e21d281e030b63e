// The knowledge-book vector preview of a large side file: 2,000 segments of 1,536 numbers each
// (some 60 MB of JSON). The file is read, decoded and let go on a worker; the UI thread only shapes
// the first ten segments. Reported: the whole preview's wall time, and the longest the UI thread
// went without running its event loop meanwhile (a 1 ms timer measures the gaps), against the
// reading done on the UI thread as the baseline it avoids.
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "support/test_env.h"
#include "worldinfo/ui/knowledge_book_settings_page.h"

#include "bench_suite.h"
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <random>

namespace vorel::bench::knowledge_preview {

namespace {

constexpr int kSegments = 2000;
constexpr int kDimensions = 1536;
const QString kBook = QStringLiteral("large.txt");

struct World {
    test::TestEnv env;
    World() {
        const QString folder = env.documentsPath() + QStringLiteral("/vectorBook");
        QDir().mkpath(folder);
        QFile(folder + QLatin1Char('/') + kBook).open(QIODevice::WriteOnly);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> value(-1, 1);
        Json side = Json::array();
        for (int i = 0; i < kSegments; ++i) {
            Json vector = Json::array();
            for (int d = 0; d < kDimensions; ++d) vector.push_back(value(rng));
            side.push_back({{"content", "Segment " + std::to_string(i) + " of the harbour town's long history."},
                            {"embeddings", std::move(vector)}});
        }
        QFile file(folder + QLatin1Char('/') + kBook + QStringLiteral(".vector.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(side.dump()));
    }
};

World& world() {
    static World w;
    return w;
}

// Runs `work` while a 1 ms timer ticks on the UI thread; the longest gap between ticks in ms.
double longestStall(const std::function<void()>& work) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    work();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

void BM_VectorPreviewOffThread(benchmark::State& state) {
    KnowledgeBookStore& store = world().env.stores().knowledgeBooks();
    double stall = 0;
    for (auto _ : state) {
        QString text;
        stall = std::max(stall, longestStall([&] {
            const KnowledgeBookStore::VectorHead head = QCoro::waitFor(store.readVectorizedHead(kBook, 10));
            text = KnowledgeBookSettingsPage::vectorPreviewText(head.head);
            benchmark::DoNotOptimize(head.total);
        }));
        benchmark::DoNotOptimize(text);
    }
    state.counters["longest_ui_stall_ms"] = stall;
}
VOREL_BENCHMARK(BM_VectorPreviewOffThread)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The baseline: the whole side file decoded and dropped on the UI thread.
void BM_VectorPreviewOnUiThread(benchmark::State& state) {
    const QString path = world().env.documentsPath() + QStringLiteral("/vectorBook/") + kBook +
                         QStringLiteral(".vector.json");
    double stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, longestStall([&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const Json all = Json::parse(file.readAll().toStdString());
            benchmark::DoNotOptimize(all.size());
        }));
    }
    state.counters["longest_ui_stall_ms"] = stall;
}
VOREL_BENCHMARK(BM_VectorPreviewOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::knowledge_preview
