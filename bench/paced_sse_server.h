#pragma once

// A model server on 127.0.0.1 that runs on a thread of its own, so its work is not the UI thread's:
// the armed request is answered with server-sent events, the first at once and the rest one every
// `intervalMs` after go(); every other request gets a short answer. Plain sockets, paced by the
// clock, so the pieces come as evenly as a fast model's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorel::bench {

class PacedSseServer {
public:
    PacedSseServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~PacedSseServer() {
        m_stopping = true;
        go();
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
        {
            std::lock_guard lock(m_mutex);
            for (const int client : m_clients) ::shutdown(client, SHUT_RDWR);
        }
        for (std::thread& t : m_answering) t.join();
        for (const int client : m_clients) ::close(client);
    }

    [[nodiscard]] QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // The next request is answered with `events` (each a whole "data: …\n\n"), paced.
    void arm(std::vector<std::string> events, int intervalMs) {
        std::lock_guard lock(m_mutex);
        m_events = std::move(events);
        m_intervalMs = intervalMs;
        m_armed = true;
        m_going = false;
    }
    // The armed answer goes on after its first event.
    void go() {
        {
            std::lock_guard lock(m_mutex);
            m_going = true;
        }
        m_wake.notify_all();
    }
    [[nodiscard]] bool sentAll() const { return m_sentAll; }
    // Requests whose path ends with "/embeddings" are answered with this JSON body instead.
    void answerEmbeddings(std::string body) {
        std::lock_guard lock(m_mutex);
        m_embeddings = std::move(body);
    }
    // How many chat requests (any path but embeddings) were read whole, and when the last one was.
    [[nodiscard]] int chatRequests() const { return m_chatRequests; }
    [[nodiscard]] std::chrono::steady_clock::time_point lastChatRequestAt() const {
        std::lock_guard lock(m_mutex);
        return m_lastChatRequestAt;
    }
    // When the last request had arrived whole (read on the server's own thread), if one did since
    // the last forget().
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> arrival() const {
        std::lock_guard lock(m_mutex);
        return m_arrival;
    }
    void forgetArrival() {
        std::lock_guard lock(m_mutex);
        m_arrival.reset();
    }
    // When each event of the last paced answer went out (the first at the request), once sentAll().
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> sendTimes() const {
        std::lock_guard lock(m_mutex);
        return m_sendTimes;
    }

private:
    // Each connection on a thread of its own: the client may open one it uses only later.
    void serve() {
        while (!m_stopping) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) return;
            std::lock_guard lock(m_mutex);
            m_clients.push_back(client);
            m_answering.emplace_back([this, client] { answer(client); });
        }
    }

    void answer(int client) {
        {
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string path;
            if (!readRequest(client, &path)) return;  // closed without asking
            if (path.size() >= 11 && path.compare(path.size() - 11, 11, "/embeddings") == 0) {
                std::string body;
                {
                    std::lock_guard lock(m_mutex);
                    body = m_embeddings;
                }
                send(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                ::shutdown(client, SHUT_WR);
                return;
            }
            std::vector<std::string> events;
            int interval = 0;
            {
                std::lock_guard lock(m_mutex);
                m_lastChatRequestAt = std::chrono::steady_clock::now();
                ++m_chatRequests;
                if (!m_arrival) m_arrival = std::chrono::steady_clock::now();
                if (m_armed) {
                    events = std::move(m_events);
                    interval = m_intervalMs;
                    m_armed = false;
                    m_sentAll = false;
                }
            }
            const bool paced = !events.empty();
            if (!paced) events = {"data: {\"choices\":[{\"delta\":{\"content\":\"Fine.\"}}]}\n\n", "data: [DONE]\n\n"};
            send(client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                         "Connection: close\r\n\r\n");
            std::vector<std::chrono::steady_clock::time_point> times;
            if (paced) times.reserve(events.size());
            if (paced) times.push_back(std::chrono::steady_clock::now());
            send(client, events.front());
            if (paced) {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_going || m_stopping; });
            }
            auto due = std::chrono::steady_clock::now();
            for (size_t i = 1; i < events.size() && !m_stopping; ++i) {
                if (paced) {
                    due += std::chrono::milliseconds(interval);
                    std::this_thread::sleep_until(due);
                    times.push_back(std::chrono::steady_clock::now());
                }
                send(client, events[i]);
            }
            if (paced) {
                std::lock_guard lock(m_mutex);
                m_sendTimes = std::move(times);
            }
            if (paced) m_sentAll = true;
            ::shutdown(client, SHUT_WR);
            char sink[256];
            while (::recv(client, sink, sizeof sink, 0) > 0) {
            }
        }
    }

    // The head and, by its Content-Length, the body; false when the client went first. `path` gets
    // the request line's target.
    static bool readRequest(int client, std::string* path) {
        std::string got;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        size_t needed = 0;
        for (;;) {
            if (headEnd != std::string::npos && got.size() >= headEnd + 4 + needed) return true;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            got.append(buffer, size_t(n));
            if (headEnd == std::string::npos && (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
                const size_t space = got.find(' ');
                const size_t end = space == std::string::npos ? space : got.find(' ', space + 1);
                if (end != std::string::npos) *path = got.substr(space + 1, end - space - 1);
                std::string head = got.substr(0, headEnd);
                for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
                const size_t at = head.find("content-length:");
                if (at != std::string::npos) needed = std::stoul(head.substr(at + 15));
            }
        }
    }

    static void send(int client, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_answering;
    std::vector<int> m_clients;  // closed at the end, when no thread reads them any more
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::chrono::steady_clock::time_point> m_sendTimes;
    std::string m_embeddings = "{\"data\":[]}";
    std::chrono::steady_clock::time_point m_lastChatRequestAt;
    std::atomic<int> m_chatRequests{0};
    std::vector<std::string> m_events;
    int m_intervalMs = 5;
    bool m_armed = false;
    bool m_going = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_sentAll{false};
    std::optional<std::chrono::steady_clock::time_point> m_arrival;
};

}  // namespace vorel::bench
