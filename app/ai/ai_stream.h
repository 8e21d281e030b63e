#pragma once

#include "ai/ai_chat_request.h"

#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// One event of a streamed answer: a piece, or an error. A non-fatal error (a chunk the service
// could not read) is followed by more events; a fatal one is the last event of the stream.
struct AIStreamEvent {
    AIStreamChatResponse chunk;
    QString error;  // the message of an error event
    bool failed = false;
    bool fatal = false;

    [[nodiscard]] bool isError() const { return failed; }
    static AIStreamEvent piece(QString content, bool done = false) {
        return {{std::move(content), done}, {}, false, false};
    }
    static AIStreamEvent failure(QString message, bool fatal) { return {{}, std::move(message), true, fatal}; }
};

// The producer's end of a stream: the service pushes events and closes; the consumer's cancel
// runs the hook (which aborts the network reply) and makes every later push a no-op.
class AIStreamChannel {
public:
    void push(AIStreamEvent event);
    void pushPiece(QString content, bool done = false) { push(AIStreamEvent::piece(std::move(content), done)); }
    // A fatal error closes the stream after it.
    void pushError(QString message, bool fatal);
    void close();
    // What aborts the producer's work; run once, on cancel.
    void setCancelHook(std::function<void()> hook);

    // False once closed or cancelled: a producer stops reading then.
    [[nodiscard]] bool isOpen() const { return !m_closed && !m_cancelled; }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

private:
    friend class AIStream;
    void cancel();
    void wake();
    std::optional<AIStreamEvent> take();
    [[nodiscard]] bool ready() const { return !m_queue.empty() || m_closed || m_cancelled; }

    std::deque<AIStreamEvent> m_queue;
    bool m_closed = false;
    bool m_cancelled = false;
    std::function<void()> m_cancelHook;
    std::coroutine_handle<> m_waiter;
};

// The consumer's end: an awaitable sequence of events, read with `co_await stream.next()` until it
// answers nullopt. Cancelling (or dropping the stream before its end) aborts the request behind it;
// no further event arrives after a cancel.
class AIStream {
public:
    AIStream();  // an already ended, empty stream
    explicit AIStream(std::shared_ptr<AIStreamChannel> channel);
    AIStream(AIStream&&) noexcept = default;
    AIStream& operator=(AIStream&& other) noexcept;
    AIStream(const AIStream&) = delete;
    AIStream& operator=(const AIStream&) = delete;
    ~AIStream();

    struct NextAwaiter {
        std::shared_ptr<AIStreamChannel> channel;
        bool await_ready() const noexcept { return channel->ready(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { channel->m_waiter = h; }
        std::optional<AIStreamEvent> await_resume() { return channel->take(); }
    };
    // The next event, or nullopt at the end of the stream. One reader at a time.
    [[nodiscard]] NextAwaiter next() { return NextAwaiter{m_channel}; }
    void cancel();

    // A stream that delivers one fatal error and ends (a failure while preparing the request).
    static AIStream failed(const QString& message);
    // A new stream with its producer's end.
    static std::pair<AIStream, std::shared_ptr<AIStreamChannel>> create();

private:
    std::shared_ptr<AIStreamChannel> m_channel;
};

}  // namespace vorel
