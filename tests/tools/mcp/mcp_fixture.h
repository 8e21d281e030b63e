#pragma once

// MCP servers for the client's tests: the everything server and the SDK fixture script run by node
// on a free loopback port, ended by their process id.

#include "support/agent_wire.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>

namespace vorel::test {

class NodeMcpServer {
public:
    // `script` relative to nothing: an absolute path; `args` after it. Fails the test when the server
    // never says it listens.
    NodeMcpServer(const QString& script, const QStringList& args) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(m_port));
        environment.insert(QStringLiteral("VOREL_NODE_MODULES"), QStringLiteral(VOREL_NODE_MODULES_DIR));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += QString::fromUtf8(m_process.readAll()); });
        m_process.start(QStringLiteral("node"), QStringList{script} + args);
        m_started = waitUntil([this] { return m_output.contains("listening on port"); });
        EXPECT_TRUE(m_started) << m_output.toStdString();
    }
    ~NodeMcpServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();  // this process only, by its id
            m_process.waitForFinished(3000);
        }
    }

    static std::unique_ptr<NodeMcpServer> everything() {
        return std::make_unique<NodeMcpServer>(
            QStringLiteral(VOREL_NODE_MODULES_DIR "/@modelcontextprotocol/server-everything/dist/index.js"),
            QStringList{QStringLiteral("streamableHttp")});
    }
    static std::unique_ptr<NodeMcpServer> sdkFixture(const QStringList& options) {
        return std::make_unique<NodeMcpServer>(QStringLiteral(VOREL_MCP_FIXTURE_DIR "/sdk_fixture_server.mjs"), options);
    }

    bool started() const { return m_started; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port); }
    // What the server wrote so far (both channels).
    QString output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    int count(const QString& text) { return int(output().count(text)); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
    bool m_started = false;
};

// A model on loopback (OpenAI protocol) that calls `echo` with {"message": message}, then answers
// `prefix` followed by the tool's "result".
inline void scriptEchoingModel(LoopbackHttpServer& model, const QString& message, const QString& prefix) {
    model.setHandler([message, prefix](const LoopbackHttpServer::Request& request) {
        const Json body = parseJson(request.body).value_or(Json());
        const Json& last = body["messages"].back();
        if (last["role"] != "tool")
            return SSE_CUT(openAICallTurn({}, QStringLiteral("call_1"), QStringLiteral("echo"), Json{{"message", toStd(message)}}),
                           11);
        const Json result = parseJson(QString::fromStdString(last["content"].get<std::string>())).value_or(Json());
        return SSE_CUT(openAITextTurn(prefix + jsonText(result, "result")), 7);
    });
}

}  // namespace vorel::test
