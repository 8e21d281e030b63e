// Reply filtering over long replies: every filter is one forward scan, so the time per byte stays
// flat from 12.5 kB to 100 kB (the fitted complexity should read as N).
#include "prompt/content_filter.h"
#include "prompt/cot_details_filter.h"
#include "prompt/js_regex.h"
#include "prompt/markdown_utils.h"
#include "prompt/role_talk_filter.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/think_tag_filter.h"

#include "bench_suite.h"

namespace vorel::bench::prompt_filters {

namespace {

// A reply of about `bytes` UTF-8 bytes shaped like a long role-play answer: reasoning, prose in two
// languages with actions in brackets and quoted speech, a collapsible block, a fenced snippet and a
// status bar at the end. With `streaming` the reasoning is still open, as while it arrives.
QString makeReply(int bytes, bool streaming) {
    const QString paragraph = QStringLiteral(
        "(She smiles and leans closer) \"You came back!\" 她轻声说道，「欢迎回来」。The rain taps on the "
        "window [thunder far away] while the fire crackles. <b>Warm</b> light fills the room. ");
    const QString details = QStringLiteral("<details><summary>Notes</summary>kept for the user</details>\n");
    const QString fence = QStringLiteral("```json\n{\"mood\": \"calm\", \"hp\": 80}\n```\n");
    QString s = QStringLiteral("<think>Plan the scene. Keep the tone gentle.</think>");
    int i = 0;
    while (s.toUtf8().size() < bytes) {
        s += paragraph;
        if (++i % 20 == 0) s += details + fence;
    }
    s += QStringLiteral("<statusBar><HP>80</HP><Mood>calm</Mood></statusBar>");
    if (streaming) s.prepend(QStringLiteral("<think>still reasoning "));
    return s;
}

template <class F>
void runFilter(benchmark::State& state, bool streaming, F&& filter) {
    const QString reply = makeReply(int(state.range(0)), streaming);
    for (auto _ : state) benchmark::DoNotOptimize(filter(reply));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_ThinkTagFilter(benchmark::State& s) {
    runFilter(s, false, [](const QString& r) { return ThinkTagFilter::filter(r); });
}
void BM_ThinkTagFilterStreaming(benchmark::State& s) {
    runFilter(s, true, [](const QString& r) { return ThinkTagFilter::filter(r); });
}
void BM_FilterCotDetails(benchmark::State& s) {
    runFilter(s, false, [](const QString& r) { return filterCotDetails(r); });
}
void BM_CleanCodeBlocks(benchmark::State& s) {
    runFilter(s, false, [](const QString& r) { return MarkdownUtils::cleanCodeBlocks(r); });
}
void BM_RemoveStatusBarTags(benchmark::State& s) {
    runFilter(s, false, [](const QString& r) { return StatusBarExtractor::removeStatusBarTags(r); });
}
void BM_RoleTalkFilter(benchmark::State& s) {
    runFilter(s, false,
              [](const QString& r) { return RoleTalkFilter::filterByType(r, QStringLiteral("outside_brackets")); });
}
void BM_ContentFilterForIndexing(benchmark::State& s) {
    runFilter(s, false, [](const QString& r) { return ContentFilter::filterForIndexing(r); });
}
// A user rule compiled once (as the turn does per rule) and run over the reply.
void BM_RegexRule(benchmark::State& s) {
    const JsRegex re(QStringLiteral(R"(\[([^\]]*)\])"));
    const QString replacement = QStringLiteral("<$1>");
    runFilter(s, false, [&](const QString& r) {
        return re.replaceAll(r, [&](const RegexMatch& m) { return expandTemplateWithGroups(replacement, m); }).text;
    });
}

#define VOREL_SIZES ->RangeMultiplier(2)->Range(12'500, 100'000)->Complexity()
VOREL_BENCHMARK(BM_ThinkTagFilter) VOREL_SIZES;
VOREL_BENCHMARK(BM_ThinkTagFilterStreaming) VOREL_SIZES;
VOREL_BENCHMARK(BM_FilterCotDetails) VOREL_SIZES;
VOREL_BENCHMARK(BM_CleanCodeBlocks) VOREL_SIZES;
VOREL_BENCHMARK(BM_RemoveStatusBarTags) VOREL_SIZES;
VOREL_BENCHMARK(BM_RoleTalkFilter) VOREL_SIZES;
VOREL_BENCHMARK(BM_ContentFilterForIndexing) VOREL_SIZES;
VOREL_BENCHMARK(BM_RegexRule) VOREL_SIZES;

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::prompt_filters
