#pragma once

// Every file under bench/ is a suite of one benchmark binary (`vorel_bench`): linking one binary
// instead of one per file keeps the build short. A suite still runs in a process of its own,
// `vorel_bench <suite> [Google Benchmark flags]`, with its own main() and only its own
// benchmarks, so that one suite's application object, caches and resident memory never weigh on
// another's figures. The suite is named after its file (`db_paging` for db_paging.cpp);
// `vorel_bench --list` prints them, and scripts/run-benchmarks.sh runs each in turn.
//
// In a suite's file, VOREL_BENCHMARK(fn) takes the place of Google Benchmark's BENCHMARK(fn) (same
// chained settings), and VOREL_BENCH_MAIN(int argc, char** argv) { ... } the place of main().
// Everything after the file's includes stands in `namespace vorel::bench::<suite>`: the files
// compile in unity batches, where their fixtures' names (World, kChats, seed(), ...) and their
// main()s would otherwise meet.
#include <benchmark/benchmark.h>

#include <memory>

namespace vorel::bench {

using SuiteMain = int (*)(int argc, char** argv);

// Both are called while the program starts (from the macros below) with the file that holds the
// suite; they return what the macros store.
bool addSuite(const char* file, SuiteMain main);
benchmark::internal::Benchmark* addToSuite(const char* file, benchmark::internal::Benchmark* benchmark);

// The end of a suite's main(): Google Benchmark's flags, the run of the suite's benchmarks and
// the library's shutdown.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorel::bench

#define VOREL_BENCH_CONCAT_(a, b) a##b
#define VOREL_BENCH_CONCAT(a, b) VOREL_BENCH_CONCAT_(a, b)

// A benchmark of this file's suite: made now, handed to Google Benchmark only when the suite runs.
#define VOREL_BENCHMARK(fn)                                                                    \
    [[maybe_unused]] static ::benchmark::internal::Benchmark* VOREL_BENCH_CONCAT(              \
        vorelBenchmark_, __COUNTER__) = ::vorel::bench::addToSuite(                            \
        __FILE__, new ::benchmark::internal::FunctionBenchmark(#fn, fn))

// This file's main(), run by `vorel_bench <suite>` with the suite's name taken out of the
// arguments.
#define VOREL_BENCH_MAIN                                                                                   \
    static int vorelSuiteMain(int argc, char** argv);                                                      \
    [[maybe_unused]] static const bool vorelSuiteAdded = ::vorel::bench::addSuite(__FILE__, vorelSuiteMain); \
    static int vorelSuiteMain
