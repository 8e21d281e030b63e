/*
 * Sends one short chat request twice, first whole and then streamed, and turns the timings into
 * lines for the user. The settings and a single message list go to both modes, each of which
 * catches its own exceptions and returns a result, so a failure of the first does not stop the
 * second. The two results then decide whether a missing version suffix in the base URL is worth
 * suggesting. The report is built separately, one mode at a time, from a finished result.
 */
#include "ai/api_connection_test.h"

#include "ai/chat_service.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "prompt/think_tag_filter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <exception>

namespace vorel {

namespace {

// The figures count the answer only: a reasoning model's thinking and its tags are no content.
void finish(ApiTestModeResult& result, qint64 totalMs, const QString& reply) {
    const QString answer = ThinkTagFilter::filter(reply);
    result.success = true;
    result.totalMs = totalMs;
    result.contentLength = answer.size();
    if (!answer.isEmpty()) result.msPerChar = QString::number(double(totalMs) / double(answer.size()), 'f', 2);
}

// The parameters are taken by value so that the coroutine owns them while it is suspended. A
// thrown error becomes the result's text, and the figures keep their zeros.
QCoro::Task<ApiTestModeResult> runPlain(Json config, Json messages) {
    ApiTestModeResult result;
    QElapsedTimer clock;
    clock.start();
    try {
        ChatService chat;
        auto request = chat.sendMessage(config, messages);
        const QString reply = co_await std::move(request);
        finish(result, clock.elapsed(), reply);
    } catch (...) {
        result.success = false;
        result.error = errorText(std::current_exception());
    }
    co_return result;
}

// Success is set only after the stream has ended. A fatal error event returns early with `success`
// still false and drops the text collected so far, while other error events are passed over.
QCoro::Task<ApiTestModeResult> runStreamed(Json config, Json messages) {
    ApiTestModeResult result;
    QElapsedTimer clock;
    clock.start();
    try {
        ChatService chat;
        // Pieces as they arrive: sentences would put the first character at the first sentence's end.
        AIStream stream = chat.sendMessageStream(config, messages, std::nullopt, ChatService::Pieces::asReceived);
        QString reply;
        while (auto event = co_await stream.next()) {
            if (event->isError()) {
                if (event->fatal) {
                    result.error = event->error;
                    co_return result;
                }
                continue;
            }
            const QString& piece = event->chunk.content;
            // Tested before the piece is appended: `reply` is empty only until the first non-empty
            // piece, so the time is taken once.
            if (!piece.isEmpty() && reply.isEmpty()) result.firstCharMs = clock.elapsed();
            reply += piece;
        }
        finish(result, clock.elapsed(), reply);
    } catch (...) {
        result.success = false;
        result.error = errorText(std::current_exception());
    }
    co_return result;
}

}  // namespace

Json ApiConnectionTest::testConfig(const QString& baseUrl, const QString& key, const QString& model,
                                   const QString& spec) {
    return Json{{"apiBaseUrl", toStd(baseUrl.trimmed())},
                {"apiKey", toStd(key.trimmed())},
                {"chatModel", toStd(model.trimmed())},
                {"apiSpec", toStd(spec.trimmed())}};
}

// The time in front makes the text differ between runs started at different milliseconds, while
// both modes of one run send the same text.
Json ApiConnectionTest::testMessages(qint64 epochMs) {
    const QString instruction = pickText("请只回复这一句话，不要添加其他内容：你好，我是Vorel。",
                                         "Reply with exactly this sentence and nothing else: Hello, I am Vorel.");
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = toStd(QString::number(epochMs) + QLatin1Char(' ') + instruction);
    return Json::array({message});
}

QCoro::Task<ApiTestResults> ApiConnectionTest::run(Json config) {
    const Json messages = testMessages(QDateTime::currentMSecsSinceEpoch());
    ApiTestResults results;
    auto plain = runPlain(config, messages);
    // The whole reply is awaited before the streamed request starts, so the two timings do not
    // overlap.
    results.plain = co_await std::move(plain);
    auto streamed = runStreamed(config, messages);
    results.streamed = co_await std::move(streamed);
    results.versionHint = needsVersionHint(results, jsonText(config, "apiBaseUrl"));
    co_return results;
}

// One successful mode is enough to suppress the hint, since the address evidently works. An
// address ending in "/v1" or "/v12" gets no hint, one ending in "/v1beta" does, because the digits
// must be the last characters.
bool ApiConnectionTest::needsVersionHint(const ApiTestResults& results, const QString& baseUrl) {
    static const QRegularExpression version(QStringLiteral("/v[0-9]+$"));
    return !results.plain.success && !results.streamed.success && !version.match(baseUrl.trimmed()).hasMatch();
}

QString ApiConnectionTest::withVersion(const QString& baseUrl) { return baseUrl.trimmed() + QStringLiteral("/v1"); }

QString ApiConnectionTest::seconds(double ms) { return QString::number(ms / 1000.0, 'f', 4); }

// A failed mode gives two lines, status and error. A successful one gives four, or five when
// streamed, as only that mode has a first-character time.
QStringList ApiConnectionTest::reportLines(const ApiTestModeResult& r, bool streamed) {
    QStringList lines;
    lines << pickText("状态: ", "Status: ") + (r.success ? pickText("成功", "Success") : pickText("失败", "Failed"));
    if (!r.success) {
        lines << pickText("错误", "Error") + QStringLiteral(": ") + r.error;
        return lines;
    }
    const QString unit = pickText("秒", "s");
    lines << pickText("总耗时: ", "Total Time: ") + seconds(double(r.totalMs)) + unit;
    if (streamed)
        lines << pickText("首字时间", "First Character Time") + QStringLiteral(": ") + seconds(double(r.firstCharMs)) +
                     unit;
    lines << pickText("内容长度: ", "Content Length: ") + QString::number(r.contentLength) + pickText("字符", " chars");
    // An empty reply has no time per character; the line says so instead of dividing by zero.
    lines << pickText("单字耗时: ", "Time per Character: ") +
                 (r.msPerChar ? seconds(r.msPerChar->toDouble()) + unit : QStringLiteral("-"));
    return lines;
}

}  // namespace vorel
