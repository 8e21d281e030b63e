#pragma once

#include "core/error_text.h"
#include "core/l10n.h"

#include <QString>
#include <exception>
#include <string>

namespace vorel {

// The one failure type of the provider layer: a kind for callers that branch on it and the
// readable message the user may see. Messages never carry a key.
class AIError : public std::exception {
public:
    enum class Kind { network, timeout, unauthorised, rateLimited, badRequest, badResponse, cancelled, unsupported };

    AIError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    // The kind an HTTP status stands for (0 means no answer at all).
    static Kind kindForStatus(int status);

private:
    Kind m_kind;
    QString m_message;
    std::string m_utf8;
};

// What every service reports for an answer without any text to show.
inline QString emptyResponseText() { return pickText("接收到空响应", "Empty response received"); }

}  // namespace vorel
