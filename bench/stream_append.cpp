// Appending one streamed delta of 10 characters to a reply that already holds N characters.
// BM_StreamedAppend: the turn's reply buffer while a partial write of the placeholder is running
// (the usual case: the store takes longer than the gap between deltas). Appending, the
// multiple-of-3 check and queueing the next write must stay flat as N grows.
// BM_StreamedAppendIdleStore: the same when the store finishes every write at once, so each due
// delta starts a write of the whole text. Writes replace the whole content, so this grows with N;
// the reply buffer keeps at most one write running, which keeps the first case the common one.
// BM_AppendWhileACopyIsHeld: for comparison, a plain text that a running write still shares:
// every append copies the whole reply first.
#include "chat/turn/streamed_reply.h"

#include "bench_suite.h"
#include <QCoreApplication>
#include <memory>

namespace vorel::bench::stream_append {

namespace {

const QString kDelta = QStringLiteral("word word ");

QString prefixOf(int chars) {
    QString s;
    s.reserve(chars);
    while (s.size() < chars) s += QStringLiteral("The rain taps on the window while the fire crackles. ");
    s.truncate(chars);
    return s;
}

// A store that never finishes the write it was handed: it keeps its copy the whole time.
QCoro::Task<void> stalledWrite(std::shared_ptr<Completer<bool>> never, QString text) {
    auto waiting = never->future();
    co_await waiting;
    (void)text;
}

QCoro::Task<void> instantWrite(QString text) {
    (void)text;
    co_return;
}

void BM_StreamedAppend(benchmark::State& state) {
    auto never = std::make_shared<Completer<bool>>();
    auto reply =
        std::make_shared<StreamedReply>([never](QString text) { return stalledWrite(never, std::move(text)); });
    reply->append(prefixOf(int(state.range(0))));
    reply->writeNow();  // the write that stays running
    for (auto _ : state) {
        if (reply->append(kDelta)) reply->writeNow();
        benchmark::DoNotOptimize(reply->text().size());
    }
    state.SetItemsProcessed(state.iterations());
}
VOREL_BENCHMARK(BM_StreamedAppend)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kNanosecond)
    ->Iterations(20000);

void BM_StreamedAppendIdleStore(benchmark::State& state) {
    auto reply = std::make_shared<StreamedReply>([](QString text) { return instantWrite(std::move(text)); });
    reply->append(prefixOf(int(state.range(0))));
    for (auto _ : state) {
        if (reply->append(kDelta)) reply->writeNow();
        benchmark::DoNotOptimize(reply->text().size());
    }
    state.SetItemsProcessed(state.iterations());
}
VOREL_BENCHMARK(BM_StreamedAppendIdleStore)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kNanosecond)
    ->Iterations(2000);

void BM_AppendWhileACopyIsHeld(benchmark::State& state) {
    QString text = prefixOf(int(state.range(0)));
    QString held;
    for (auto _ : state) {
        held = text;  // what a write holding the growing text would do
        text.append(kDelta);
        benchmark::DoNotOptimize(text.size());
    }
}
VOREL_BENCHMARK(BM_AppendWhileACopyIsHeld)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kNanosecond)
    ->Iterations(2000);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench::stream_append
