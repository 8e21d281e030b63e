#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QTcpSocket;

namespace vorel::test {

// A real HTTP/1.1 server on 127.0.0.1 for tests of the clients that talk to model services, the
// cloud and catalogues. Each request is answered by a scripted handler; a streamed answer is sent
// in the given pieces with a pause after each, so a piece can end in the middle of a line exactly
// as a real server's chunks do.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                      // path with query, as sent
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QString path() const { return QUrl(QString::fromUtf8(target)).path(); }
        QString query() const { return QUrl(QString::fromUtf8(target)).query(); }
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;           // sent at once with a Content-Length, when `pieces` is empty
        QList<QByteArray> pieces;  // streamed: sent one after another, then the connection closes
        int pauseMs = 5;           // pause after each piece
        QByteArray repeat;         // after the pieces, sent again and again until the client goes
        bool hang = false;         // never answer (for time-out tests)
        // A stream that stops after this many pieces (none: -1) and goes on only at release(): a
        // test checks what the client does in the middle of a stream without racing its end.
        int holdAfter = -1;

        static Response json(const QByteArray& body, int status = 200);
        static Response text(const QByteArray& body, int status = 200, const QByteArray& type = "text/plain");
        // Server-sent events: the pieces are sent verbatim (a test splits them where it wants).
        static Response sse(QList<QByteArray> pieces, int status = 200);
    };

    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // http://127.0.0.1:<port> followed by `path`.
    QString url(const QString& path = {}) const;
    quint16 port() const { return m_server.serverPort(); }

    const QList<Request>& requests() const { return m_requests; }
    // Connections still open (a client that aborts closes its own at once).
    int openConnections() const { return int(m_open.size()); }
    // Endless answers (`repeat`) that stopped because their client closed the connection.
    int endlessAnswersCut() const { return m_endlessCut; }
    // Streams stopped at their holdAfter. release() lets the streams stopped now go on for `pieces`
    // more pieces, then stop again (-1: to their end); a stream still between two pieces is not
    // stopped yet, so a test waits for heldStreams() first.
    int heldStreams() const { return int(m_held.size()); }
    void release(int pieces = -1);
    Request lastRequest() const { return m_requests.isEmpty() ? Request{} : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);
    // `holdIn`: pieces still to send before the stream stops for release() (-1: never).
    void sendPiece(QTcpSocket* socket, QList<QByteArray> pieces, int pauseMs, QByteArray repeat, int holdIn);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QSet<QTcpSocket*> m_open;
    int m_endlessCut = 0;
    QList<std::function<void(int)>> m_held;  // each goes on with the pieces it may send before stopping again
};

}  // namespace vorel::test
