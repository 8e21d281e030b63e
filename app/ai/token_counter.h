#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace vorel {

class BpeEncoding;

// Token estimates with the cl100k_base encoding for the context inspector and the group chat's
// context dialog. One per process; the encoding is loaded once, on first use, from the data folder
// beside the binaries. Safe to call from worker threads.
class TokenCounter {
public:
    static TokenCounter& instance();

    // Tokens of the text (special-token texts count as plain text). Without the encoding file: an
    // estimate of one token per four bytes.
    [[nodiscard]] int countTokens(const QString& text) const;
    // Tokens of the role + tokens of the content + 3.
    [[nodiscard]] int countMessageTokens(const QString& role, const QString& content) const;
    // The sum over the messages ("role" and "content" must be texts, else AIError) + 3.
    [[nodiscard]] int countContextTokens(const Json& messages) const;
    // countContextTokens on a worker thread, for long contexts counted from the UI thread.
    [[nodiscard]] QCoro::Task<int> countContextTokensAsync(Json messages) const;
    [[nodiscard]] bool hasEncoding() const { return m_encoding != nullptr; }

    // Where the encoding file is looked for.
    static QString encodingPath();

private:
    TokenCounter();
    ~TokenCounter();
    std::unique_ptr<BpeEncoding> m_encoding;
};

}  // namespace vorel
