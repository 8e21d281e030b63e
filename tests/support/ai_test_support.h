#pragma once

#include "ai/ai_error.h"
#include "ai/ai_stream.h"
#include "core/json.h"
#include "support/loopback_http_server.h"
#include "support/task_failure.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <vector>

namespace vorel::test {

// Reads a stream to its end.
inline QCoro::Task<std::vector<AIStreamEvent>> drain(AIStream& stream) {
    std::vector<AIStreamEvent> events;
    while (auto e = co_await stream.next()) events.push_back(std::move(*e));
    co_return events;
}

inline std::vector<AIStreamEvent> drainNow(AIStream& stream) { return QCoro::waitFor(drain(stream)); }

// The wire text cut into pieces of `size` bytes: boundaries fall inside lines, inside "\r\n" and
// inside multi-byte characters.
inline QList<QByteArray> cutEvery(const QByteArray& wire, int size) {
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < wire.size(); i += size) pieces << wire.mid(i, size);
    return pieces;
}

// A streamed answer of `wire` in pieces of `size` bytes, one millisecond apart.
#define SSE_CUT(wire, size)                                                                             \
    [&] {                                                                                               \
        auto r = ::vorel::test::LoopbackHttpServer::Response::sse(::vorel::test::cutEvery(wire, size)); \
        r.pauseMs = 1;                                                                                  \
        return r;                                                                                       \
    }()

// Texts of the pieces, the errors as "ERR:<message>" and done pieces as "<DONE>".
inline QStringList describe(const std::vector<AIStreamEvent>& events) {
    QStringList out;
    for (const auto& e : events) {
        if (e.isError())
            out << QStringLiteral("ERR:") + e.error;
        else if (e.chunk.done)
            out << (e.chunk.content.isEmpty() ? QStringLiteral("<DONE>") : e.chunk.content + QStringLiteral("<DONE>"));
        else
            out << e.chunk.content;
    }
    return out;
}

// The text of every piece joined.
inline QString joined(const std::vector<AIStreamEvent>& events) {
    QString s;
    for (const auto& e : events)
        if (!e.isError()) s += e.chunk.content;
    return s;
}

inline Json bodyOf(const QByteArray& body) { return parseJson(body).value_or(Json()); }

// Compares JSON including the order of keys.
#define EXPECT_JSON_EQ(actual, expectedText) EXPECT_EQ((actual).dump(2), ::vorel::Json::parse(expectedText).dump(2))

}  // namespace vorel::test

namespace vorel::test {

// QCoro::waitFor that passes a task's exception on (QCoro 0.8's own never returns when the task
// throws).
template <typename T>
T await(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr& err) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            err = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace vorel::test
