// A streamed reply is split into text and LivePage cards at every render: one pass over a 200 kB
// reply with 50 tags must stay well under a millisecond, and the time per byte flat with size.
#include "livepage/live_page_extractor.h"

#include "bench_suite.h"

namespace vorel::bench::livepage_split {

namespace {

// About `chars` characters of prose with `tags` tags spread through it.
QString makeReply(int chars, int tags) {
    const QString prose = QStringLiteral("Some words of the reply, with a bit of **markdown** and 中文. ");
    if (tags == 0) return prose.repeated(std::max(1, chars / int(prose.size())));
    const int perGap = std::max(1, chars / tags / int(prose.size()));
    QString s;
    for (int i = 0; i < tags; ++i)
        s += prose.repeated(perGap) +
             QStringLiteral("<LivePage slug=\"p%1\">{\"n\":%1,\"t\":\"x\"}</LivePage>\n").arg(i);
    return s;
}

void BM_SplitContentWithLivePages(benchmark::State& state) {
    const QString reply = makeReply(int(state.range(0)), 50);
    for (auto _ : state) benchmark::DoNotOptimize(LivePageExtractor::splitContentWithLivePages(reply));
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.size() * 2);
    state.SetComplexityN(state.range(0));
}

void BM_HasLivePageTag(benchmark::State& state) {
    const QString reply = makeReply(int(state.range(0)), 0) + QStringLiteral("<LivePage slug=\"a\">{}</LivePage>");
    for (auto _ : state) benchmark::DoNotOptimize(LivePageExtractor::hasLivePageTag(reply));
    state.SetComplexityN(state.range(0));
}

}  // namespace

VOREL_BENCHMARK(BM_SplitContentWithLivePages)
    ->RangeMultiplier(2)
    ->Range(25000, 200000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
VOREL_BENCHMARK(BM_HasLivePageTag)->RangeMultiplier(2)->Range(25000, 200000)->Unit(benchmark::kMicrosecond)->Complexity();

VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::livepage_split
