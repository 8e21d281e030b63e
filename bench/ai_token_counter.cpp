// Token counting throughput with cl100k_base on a 1.5 MB mixed English/Chinese/emoji corpus, side
// by side with the npm `tiktoken` package (run through Node on the same text, counts compared).
#include "ai/bpe_encoding.h"
#include "ai/token_counter.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <nlohmann/json.hpp>
#include <random>

namespace vorel::bench::ai_token_counter {

namespace {

// A deterministic mix: prose, chat lines, Chinese paragraphs, emoji, numbers, code, white space.
std::string makeCorpus(std::size_t bytes) {
    static const char* kEnglish[] = {
        "the",     "quick",        "brown",      "fox",      "jumps",    "over",  "lazy",      "dog", "it's",
        "they'll", "conversation", "character",  "remember", "tomorrow", "Hello", "World",     "API", "model",
        "don't",   "we've",        "incredible", "journey",  "through",  "the",   "mountains", "and", "rivers"};
    static const char* kChinese[] = {
        "你好",       "今天天气很好", "我们一起去公园散步吧", "这是一个测试", "角色扮演", "记忆",
        "世界观设定", "她笑着说",     "窗外下起了小雨",       "人工智能",     "对话",     "故事继续"};
    static const char* kEmoji[] = {"😀", "👍🏽", "👨‍👩‍👧‍👦", "🇨🇳", "✨", "🔥", "🎉", "❤️"};
    static const char* kCode[] = {"    def foo(x):\n        return x ** 2\n",
                                  "for (int i = 0; i < n; ++i) {\n    sum += a[i];\n}\n",
                                  "{\"role\": \"user\", \"content\": \"hi\"}\n"};
    std::mt19937 rng(20240601);
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        const int kind = int(rng() % 10);
        if (kind < 4) {
            for (int i = 0, n = 5 + int(rng() % 20); i < n; ++i) {
                out += kEnglish[rng() % std::size(kEnglish)];
                out += (rng() % 9 == 0) ? ", " : " ";
            }
            out += ".\n";
        } else if (kind < 7) {
            for (int i = 0, n = 3 + int(rng() % 10); i < n; ++i) {
                out += kChinese[rng() % std::size(kChinese)];
                if (rng() % 4 == 0) out += "，";
            }
            out += "。\n";
        } else if (kind == 7) {
            for (int i = 0, n = 1 + int(rng() % 5); i < n; ++i) out += kEmoji[rng() % std::size(kEmoji)];
            out += " ";
        } else if (kind == 8) {
            out += std::to_string(rng()) + std::to_string(rng() % 100000) + " ";
            out += std::string(1 + rng() % 6, ' ');
        } else {
            out += kCode[rng() % std::size(kCode)];
        }
    }
    return out;
}

const std::string& corpus() {
    static const std::string text = makeCorpus(1500 * 1000);
    return text;
}

void BM_TokenCounter(benchmark::State& state) {
    const QString text = QString::fromStdString(corpus());
    auto& counter = vorel::TokenCounter::instance();
    if (!counter.hasEncoding()) return state.SkipWithError("cl100k_base.json not found");
    int tokens = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tokens = counter.countTokens(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus().size()));
    state.counters["tokens"] = tokens;
}
VOREL_BENCHMARK(BM_TokenCounter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The npm package on the same text, through bench/tiktoken_reference.js; its own timing of the
// encode call becomes this entry's time.
void BM_NpmTiktoken(benchmark::State& state) {
    QTemporaryFile file;
    file.open();
    file.write(corpus().data(), qint64(corpus().size()));
    file.flush();
    // The build links the script next to this binary (it finds the package from where it really
    // lies), so the benchmark runs from any folder.
    const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/tiktoken_reference.js");
    if (!QFileInfo::exists(script)) {
        state.SkipWithError("tiktoken_reference.js is not next to the benchmark (configure the build again)");
        return;
    }
    for (auto _ : state) {
        QProcess node;
        node.start(QStringLiteral("node"), {script, QStringLiteral("bench"), file.fileName(), QStringLiteral("5")});
        if (!node.waitForFinished(300000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
            const std::string why =
                node.error() == QProcess::FailedToStart
                    ? std::string("node is missing")
                    : "the reference script failed: " + node.readAllStandardError().trimmed().left(300).toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        const auto answer = nlohmann::json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
        state.SetIterationTime(answer.value("seconds", 0.0));
        const int theirs = answer.value("tokens", -1);
        const int ours = vorel::TokenCounter::instance().countTokens(QString::fromStdString(corpus()));
        state.counters["tokens"] = theirs;
        if (theirs != ours)
            state.SkipWithError(
                ("token counts differ: ours " + std::to_string(ours) + ", npm " + std::to_string(theirs)).c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus().size()));
}
VOREL_BENCHMARK(BM_NpmTiktoken)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One long piece of Chinese without punctuation: merging stays n log n.
void BM_TokenCounterLongCjkPiece(benchmark::State& state) {
    QString text;
    while (text.size() < state.range(0)) text += QStringLiteral("我们一起去公园散步吧今天天气很好");
    auto& counter = vorel::TokenCounter::instance();
    for (auto _ : state) benchmark::DoNotOptimize(counter.countTokens(text));
    state.SetComplexityN(state.range(0));
}
VOREL_BENCHMARK(BM_TokenCounterLongCjkPiece)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// Loading the 100,256 ranks and compiling the pattern, as the first count in a process does.
void BM_LoadEncoding(benchmark::State& state) {
    const QString path = vorel::TokenCounter::encodingPath();
    for (auto _ : state) benchmark::DoNotOptimize(vorel::BpeEncoding::loadFile(path));
}
VOREL_BENCHMARK(BM_LoadEncoding)->Unit(benchmark::kMillisecond);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::ai_token_counter
