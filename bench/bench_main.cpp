// The one main() of a benchmark binary: picks the suite named by the first argument, hands Google
// Benchmark that suite's benchmarks alone and runs the suite's own main() (bench_suite.h).
#include "bench_suite.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vorel::bench {
namespace {

struct Suite {
    SuiteMain main = nullptr;
    std::vector<std::unique_ptr<benchmark::internal::Benchmark>> benchmarks;
};

// Filled while the program starts, from every suite's file: a function's own static, so that it
// exists before the first file adds to it whatever order the files start in.
std::map<std::string, Suite>& suites() {
    static std::map<std::string, Suite> all;
    return all;
}

// "bench/db_paging.cpp" (or a full path) -> "db_paging".
std::string suiteName(const char* file) {
    std::string name(file);
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

bool addSuite(const char* file, SuiteMain main) {
    suites()[suiteName(file)].main = main;
    return true;
}

benchmark::internal::Benchmark* addToSuite(const char* file, benchmark::internal::Benchmark* benchmark) {
    suites()[suiteName(file)].benchmarks.emplace_back(benchmark);
    return benchmark;
}

}  // namespace vorel::bench

int main(int argc, char** argv) {
    auto& suites = vorel::bench::suites();
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& [name, suite] : suites)
            if (suite.main) std::printf("%s\n", name.c_str());
        return 0;
    }
    const auto found = argc >= 2 ? suites.find(argv[1]) : suites.end();
    if (found == suites.end() || !found->second.main) {
        std::fprintf(stderr, "usage: %s <suite> [benchmark flags]   or   %s --list\nsuites:", argv[0], argv[0]);
        for (const auto& [name, suite] : suites)
            if (suite.main) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    for (auto& benchmark : found->second.benchmarks)
        benchmark::internal::RegisterBenchmarkInternal(benchmark.release());
    // The suite sees its arguments as its own binary did: the program, then its flags.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second.main(argc - 1, args.data());
}
