// Server-sent-event parsing cost against stream size: 10,000 chunk events (and more) fed in
// network-sized pieces that cut lines apart; time per byte must stay flat.
#include "ai/sse_parser.h"

#include "bench_suite.h"

namespace vorel::bench::ai_sse_parser {

namespace {
using vorel::SseParser;

QByteArray makeStream(int chunks) {
    QByteArray wire;
    for (int i = 0; i < chunks; ++i) {
        wire +=
            "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"片段 ";
        wire += QByteArray::number(i);
        wire += " word\"},\"finish_reason\":null}]}\r\n\r\n";
    }
    wire += "data: [DONE]\r\n\r\n";
    return wire;
}

void BM_SseParse(benchmark::State& state) {
    const QByteArray wire = makeStream(int(state.range(0)));
    constexpr qsizetype kRead = 1357;  // an odd read size: boundaries fall inside lines and characters
    for (auto _ : state) {
        SseParser parser;
        int events = 0;
        parser.setEventHandler([&](const SseParser::Event&) { ++events; });
        for (qsizetype i = 0; i < wire.size(); i += kRead)
            parser.feed(QByteArrayView(wire).sliced(i, std::min(kRead, wire.size() - i)));
        parser.finish();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * wire.size());
    state.SetComplexityN(state.range(0));
}
VOREL_BENCHMARK(BM_SseParse)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    return vorel::bench::runBenchmarks(argc, argv);
}

}  // namespace vorel::bench::ai_sse_parser
