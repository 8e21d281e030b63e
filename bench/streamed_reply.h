#pragma once

// The long reply the streaming benchmarks have a model server send, and the UI thread's own clock
// they time it with.
#include "core/json.h"

#include <QString>
#include <ctime>
#include <string>
#include <vector>

namespace vorel::bench {

inline constexpr int kReplyDeltas = 2000;

// The CPU time the calling thread has used, in milliseconds.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The marked last delta of the reply.
inline QString lastReplyDelta() { return QStringLiteral("THE END."); }

// The i-th delta (1-based) of the reply: words, a paragraph closed now and then, the last one marked.
inline QString replyDelta(int i) {
    if (i == kReplyDeltas) return lastReplyDelta();
    return i % 25 == 0 ? QStringLiteral("she said.\n\n") : QStringLiteral("word word ");
}

// The reply as an OpenAI-compatible server streams it: one event per delta, then the end.
inline std::vector<std::string> replyEvents() {
    std::vector<std::string> events;
    for (int i = 1; i <= kReplyDeltas; ++i) {
        const Json chunk = {{"choices", Json::array({{{"delta", {{"content", toStd(replyDelta(i))}}}}})}};
        events.push_back("data: " + chunk.dump() + "\n\n");
    }
    events.push_back("data: [DONE]\n\n");
    return events;
}

}  // namespace vorel::bench
