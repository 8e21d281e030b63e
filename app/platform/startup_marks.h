#pragma once

// Marks of the start-up's steps for the start-up benchmark (bench/startup_process.cpp), which starts
// the real process and times it from the outside. Only when the environment sets
// VOREL_STARTUP_MARKS: each step writes "vorel-startup <step> <ns>" to stderr, the time read from
// the system-wide monotonic clock, which the starting process reads too. With the value "quit" the
// application ends once the home screen has been painted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vorel::startup_marks {

inline const char* setting() {
    static const char* value = std::getenv("VOREL_STARTUP_MARKS");
    return value;
}

inline bool wanted() { return setting() != nullptr; }

inline bool quitWhenHomePainted() { return wanted() && std::strcmp(setting(), "quit") == 0; }

inline void mark(const char* step) {
    if (!wanted()) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "vorel-startup %s %lld\n", step, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fflush(stderr);
}

}  // namespace vorel::startup_marks
