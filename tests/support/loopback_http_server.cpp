#include "support/loopback_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace vorel::test {

namespace {
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
}  // namespace

LoopbackHttpServer::Response LoopbackHttpServer::Response::json(const QByteArray& body, int status) {
    return text(body, status, "application/json");
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::text(const QByteArray& body, int status,
                                                                const QByteArray& type) {
    Response r;
    r.status = status;
    r.body = body;
    r.headers << qMakePair(QByteArray("Content-Type"), type);
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::sse(QList<QByteArray> pieces, int status) {
    Response r;
    r.status = status;
    r.pieces = std::move(pieces);
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream"));
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
    m_handler = [](const Request&) { return Response::text("not scripted", 404); };
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, which url() reads back, so servers can run side by
    // side.
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() { m_server.close(); }

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void LoopbackHttpServer::onNewConnection() {
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        s->setParent(this);
        m_open.insert(s);
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            m_open.remove(s);
            m_buffers.remove(s);
            // Deleted later because the socket is still emitting its own signal here.
            s->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buf = m_buffers[socket];
    buf += socket->readAll();
    // One read may hold several requests or only part of one, so this loops until the buffer has
    // no complete request left.
    for (;;) {
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        Request req;
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        // "GET /a HTTP/1.1" gives method "GET" and target "/a"; value() yields empty text for a
        // missing part.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // Names are stored in lower case, so look them up that way.
            if (colon > 0)
                req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = req.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank-line mark after the headers. With a Content-Length of 5 and only "he"
        // arrived, nothing is consumed, and the headers are parsed again when more bytes come.
        if (buf.size() < headerEnd + 4 + length) return;
        req.body = buf.mid(headerEnd + 4, length);
        buf.remove(0, headerEnd + 4 + length);
        // Recorded before the handler runs, so a request is listed even if its answer hangs.
        m_requests << req;
        respond(socket, m_handler(req));
    }
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const Response& r) {
    // Nothing is written and the socket stays open, so the client is left waiting.
    if (r.hang) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
    for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";
    if (r.pieces.isEmpty() && r.repeat.isEmpty()) {
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
        socket->write(head + r.body);
        socket->flush();
        return;
    }
    // No length is sent for an answer in pieces; closing the connection marks its end. `body` is
    // not used on this path.
    head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    socket->write(head);
    socket->flush();
    sendPiece(socket, r.pieces, r.pauseMs, r.repeat, r.holdAfter);
}

void LoopbackHttpServer::release(int pieces) {
    // The list is emptied first because a resumed answer may park itself again while this loop
    // runs.
    const auto held = std::exchange(m_held, {});
    for (const auto& goOn : held) goOn(pieces);
}

// The state of an answer travels in the arguments. A positive `holdIn` counts the pieces still to
// send before parking, 0 parks now, and a negative value does not park. With pieces a, b, c and a
// hold of 1, a goes at once and b waits; release(1) sends b and parks before c.
void LoopbackHttpServer::sendPiece(QTcpSocket* socket, QList<QByteArray> pieces, int pauseMs, QByteArray repeat,
                                   int holdIn) {
    QPointer<QTcpSocket> guard(socket);
    // Tested before the hold, so an answer whose pieces have run out closes without waiting for a
    // release.
    if (pieces.isEmpty() && repeat.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        if (!repeat.isEmpty()) ++m_endlessCut;
        return;
    }
    if (holdIn == 0) {
        m_held << [this, guard, pieces, pauseMs, repeat](int more) {
            if (guard) sendPiece(guard, pieces, pauseMs, repeat, more);
        };
        return;
    }
    // An endless answer goes only as fast as the client takes it.
    if (socket->bytesToWrite() < 4 * 1024 * 1024) {
        // Listed pieces go first, then `repeat` over and over. With 4 MiB or more unsent this step
        // is skipped and `holdIn` stays as it was, so the same piece is tried on the next turn.
        socket->write(pieces.isEmpty() ? repeat : pieces.takeFirst());
        socket->flush();
        if (holdIn > 0) --holdIn;
    }
    QTimer::singleShot(pauseMs, this, [this, guard, pieces, pauseMs, repeat, holdIn] {
        // The socket may be deleted during the pause. An endless answer cut that way is counted
        // here, and one whose socket still exists but has disconnected is counted by the state
        // check above.
        if (guard)
            sendPiece(guard, pieces, pauseMs, repeat, holdIn);
        else if (!repeat.isEmpty())
            ++m_endlessCut;
    });
}

}  // namespace vorel::test
