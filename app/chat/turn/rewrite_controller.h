#pragma once

#include "chat/session/chat_session_host.h"
#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

// Rewrite and regenerate the last reply, with advice and memory reference, and revert.
//
// The last user message and everything after it are removed and the user's text is sent again
// with the rewrite instruction as an extra system message. When that resend stores no usable
// reply (it failed, was aborted or came back empty) the removed messages are put back, so a
// rewrite never costs the user the reply they had.
class RewriteController final : public TurnComponent {
public:
    RewriteController(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);

    [[nodiscard]] QCoro::Task<void> regenerateAIResponse();
    [[nodiscard]] bool getAutoRewritePref() const;
    void setAutoRewritePref(bool enabled);
    [[nodiscard]] bool getRewriteMemoryRefPref() const;
    void setRewriteMemoryRefPref(bool enabled);

    // The question before a rewrite, asked through the session's host. `memoryReference`: the
    // box's first state; `offerRevert`: whether the revert action is offered. Answers nullopt
    // (cancelled), {"undo": true}, or {"confirmed": true, "rewriteSuggestion": trimmed text,
    // "memoryAsReference": bool}.
    [[nodiscard]] QCoro::Task<std::optional<Json>> askForAdvice(bool memoryReference, bool offerRevert);
    // The question askForAdvice puts to the person: confirm, with an optional suggestion.
    [[nodiscard]] static ChatSessionHost::TextQuestion adviceQuestion(bool memoryReference, bool offerRevert);
    // Sends the user's text again as a rewrite turn; the turn driver by default.
    using Resend = std::function<QCoro::Task<void>(QString text, std::optional<QString> extraContext)>;
    Resend resend;

    // The extra system text of a rewrite: the evaluated rewrite prompt, then the context text.
    [[nodiscard]] QString rewritePrompt(const QString& suggestion, const QString& previousContent,
                                        const QString& memoryReference) const;

    struct MemoryReference {
        QString reference;  // raw hits, for the prompt's "memory_reference"
        QString context;    // evaluated knowledge and memory prompts, appended after the prompt
    };
    // Searches the chat's knowledge books (and its persistent memory) with the replaced reply.
    // Never fails: a failure leaves what could be found so far, as the thinking log says.
    [[nodiscard]] QCoro::Task<MemoryReference> memoryReferenceLookup(QString replacedReply);

private:
    [[nodiscard]] QString prefKey(const char* suffix) const;
    [[nodiscard]] QCoro::Task<void> revertLastRewrite();
    [[nodiscard]] QCoro::Task<QString> searchPersistentMemory(QString replacedReply, QStringList keywords);
    // Puts the removed pair back after a resend that stored no usable reply.
    [[nodiscard]] QCoro::Task<void> restorePair(Json pair, qint64 lastIdBefore);
};

}  // namespace vorel
