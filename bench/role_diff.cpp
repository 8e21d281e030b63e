// The AI role update's comparison: two role texts of some 40 KB written as indented JSON. One field
// changed must be shown in well under a frame (10 ms); a reply that rewrote every field must still
// be shown within 300 ms, the character diff's time budget included (it then falls back to lines).
#include "core/json.h"
#include "core/text_diff.h"
#include "core/ui/text_diff_view.h"

#include "bench_suite.h"
#include <QRandomGenerator>

namespace vorel::bench::role_diff {

namespace {

const char* const kFields[] = {"name",          "description",   "personality",
                               "scenario",      "first_mes",     "mes_example",
                               "creator_notes", "system_prompt", "post_history_instructions"};

// Prose of about `chars` characters, English and Chinese words with punctuation and line breaks.
QString prose(QRandomGenerator& random, int chars) {
    static const QStringList words{"the",  "quiet",   "harbour", "lantern", "she",   "remembers", "storm",
                                   "tea",  "letters", "river",   "smiles",  "雨夜",  "灯塔",      "记得",
                                   "温柔", "旅人",    "and",     "never",   "waits", "for",       "morning"};
    QString s;
    while (s.size() < chars) {
        s += words[int(random.bounded(words.size()))];
        const quint32 r = random.bounded(20);
        s += r == 0 ? QStringLiteral(".\n") : r == 1 ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    return s;
}

QString roleJson(quint32 seed) {
    QRandomGenerator random(seed);
    Json role = Json::object();
    for (const char* field : kFields) role[field] = toStd(prose(random, 3700));
    role["alternate_greetings"] = Json::array({toStd(prose(random, 300)), toStd(prose(random, 300))});
    return dumpIndented(role);
}

void BM_RoleDiffOneFieldChanged(benchmark::State& state) {
    const QString before = roleJson(1);
    Json changed = *parseJson(before);
    changed["personality"] = "cheerful, lively and a little mischievous, with a love of bad puns";
    const QString after = dumpIndented(changed);
    state.counters["bytes"] = double(before.toUtf8().size());
    for (auto _ : state) benchmark::DoNotOptimize(TextDiff::compare(before, after, TextDiffView::kCharacterDiffBudget));
}

void BM_RoleDiffAllRewritten(benchmark::State& state) {
    const QString before = roleJson(1);
    const QString after = roleJson(2);
    state.counters["bytes"] = double(before.toUtf8().size());
    bool lineLevel = false;
    for (auto _ : state) {
        const auto result = TextDiff::compare(before, after, TextDiffView::kCharacterDiffBudget);
        lineLevel = result.lineLevel;
        benchmark::DoNotOptimize(result);
    }
    state.counters["line_level"] = lineLevel ? 1 : 0;
}

}  // namespace

VOREL_BENCHMARK(BM_RoleDiffOneFieldChanged)->Unit(benchmark::kMillisecond);
VOREL_BENCHMARK(BM_RoleDiffAllRewritten)->Unit(benchmark::kMillisecond)->Iterations(5);

VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::role_diff
