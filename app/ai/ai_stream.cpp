/*
 * Passes events from a producer to a single reader through a queue both ends share. push() queues
 * an event and wakes a waiting reader, and closing lets the reader drain the queue before it sees
 * the end. Cancelling drops what is queued and runs the producer's hook.
 */
#include "ai/ai_stream.h"

namespace vorel {

void AIStreamChannel::push(AIStreamEvent event) {
    if (!isOpen()) return;
    m_queue.push_back(std::move(event));
    wake();
}

void AIStreamChannel::pushError(QString message, bool fatal) {
    if (!isOpen()) return;
    m_queue.push_back(AIStreamEvent::failure(std::move(message), fatal));
    // Closed before the wake, so the resumed reader already finds the stream ended; the queued
    // error is still delivered.
    if (fatal) m_closed = true;
    wake();
}

void AIStreamChannel::close() {
    if (m_closed) return;
    m_closed = true;
    m_cancelHook = nullptr;
    wake();
}

void AIStreamChannel::setCancelHook(std::function<void()> hook) {
    // A hook set after the cancel runs at once, so work started late is aborted too.
    if (m_cancelled) {
        if (hook) hook();
        return;
    }
    m_cancelHook = std::move(hook);
}

void AIStreamChannel::cancel() {
    // An ended and drained stream has nothing left to abort, so the hook stays unused.
    if (m_cancelled || (m_closed && m_queue.empty())) {
        m_cancelled = true;
        m_queue.clear();
        return;
    }
    m_cancelled = true;
    m_queue.clear();
    // The hook may re-enter (an aborted reply reports its end at once); take it first.
    if (auto hook = std::exchange(m_cancelHook, nullptr)) hook();
    wake();
}

void AIStreamChannel::wake() {
    // The reader resumes right here, inside the producer's call; a producer therefore checks
    // isOpen() after every push.
    if (auto h = std::exchange(m_waiter, nullptr)) h.resume();
}

std::optional<AIStreamEvent> AIStreamChannel::take() {
    if (m_cancelled || m_queue.empty()) return std::nullopt;
    AIStreamEvent e = std::move(m_queue.front());
    m_queue.pop_front();
    return e;
}

AIStream::AIStream() : m_channel(std::make_shared<AIStreamChannel>()) { m_channel->close(); }

AIStream::AIStream(std::shared_ptr<AIStreamChannel> channel) : m_channel(std::move(channel)) {}

AIStream& AIStream::operator=(AIStream&& other) noexcept {
    if (this != &other) {
        if (m_channel) m_channel->cancel();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AIStream::~AIStream() {
    // A moved-from stream has no channel.
    if (m_channel) m_channel->cancel();
}

void AIStream::cancel() {
    if (m_channel) m_channel->cancel();
}

AIStream AIStream::failed(const QString& message) {
    auto [stream, channel] = create();
    channel->pushError(message, true);
    return std::move(stream);
}

std::pair<AIStream, std::shared_ptr<AIStreamChannel>> AIStream::create() {
    auto channel = std::make_shared<AIStreamChannel>();
    return {AIStream(channel), channel};
}

}  // namespace vorel
