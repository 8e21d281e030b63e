#include "ai/token_counter.h"

#include "ai/ai_error.h"
#include "ai/bpe_encoding.h"
#include "core/future_await.h"
#include "storage/path_utils.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel {

TokenCounter& TokenCounter::instance() {
    static TokenCounter counter;
    return counter;
}

TokenCounter::TokenCounter() : m_encoding(BpeEncoding::loadFile(encodingPath())) {}

TokenCounter::~TokenCounter() = default;

QString TokenCounter::encodingPath() { return PathUtils::dataPath(QStringLiteral("cl100k_base.json")); }

int TokenCounter::countTokens(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    if (!m_encoding) return int((utf8.size() + 3) / 4);
    return int(m_encoding->countTokens(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

int TokenCounter::countMessageTokens(const QString& role, const QString& content) const {
    return countTokens(role) + countTokens(content) + 3;
}

int TokenCounter::countContextTokens(const Json& messages) const {
    int total = 3;
    if (!messages.is_array())
        throw AIError(AIError::Kind::badRequest, QStringLiteral("type error: messages is not a list"));
    for (const Json& m : messages) {
        const auto role = m.is_object() ? m.find("role") : m.end();
        const auto content = m.is_object() ? m.find("content") : m.end();
        if (!m.is_object() || role == m.end() || !role->is_string() || content == m.end() || !content->is_string())
            throw AIError(AIError::Kind::badRequest,
                          QStringLiteral("type error: \"role\" and \"content\" must be texts"));
        total += countMessageTokens(toQ(role->get<std::string>()), toQ(content->get<std::string>()));
    }
    return total;
}

QCoro::Task<int> TokenCounter::countContextTokensAsync(Json messages) const {
    // The counter lives for the process, so the worker may use it after this call returns. A bad
    // message map comes back as its text (exceptions do not cross a QFuture unless they are QExceptions).
    const TokenCounter* self = this;
    auto shared = std::make_shared<const Json>(std::move(messages));
    // Built apart from the co_await: GCC 12 mishandles a lambda temporary inside a co_await expression.
    QFuture<std::pair<int, QString>> future = QtConcurrent::run([self, shared] {
        try {
            return std::make_pair(self->countContextTokens(*shared), QString());
        } catch (const AIError& e) {
            return std::make_pair(0, e.message());
        }
    });
    const std::pair<int, QString> result = co_await awaitFuture(future);
    if (!result.second.isEmpty()) throw AIError(AIError::Kind::badRequest, result.second);
    co_return result.first;
}

}  // namespace vorel
