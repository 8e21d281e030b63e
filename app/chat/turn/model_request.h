#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vorel {

class AIService;
struct AIChatRequest;
struct StreamSubscription;

// Sends a turn's context to the chat's model service and stores the reply: streamed into the
// placeholder as it arrives, or in one piece; and rolls a failed turn back.
//
// Each request carries its own result: an abort (or the session ending) completes it with false,
// and from then on nothing of that request writes, reports or completes anything, however late
// its answer arrives. Streamed text reaches the views through the session's `streamedText` at
// once; the partial writes into the placeholder follow behind.
class ModelRequest final : public TurnComponent {
public:
    ModelRequest(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);
    ~ModelRequest();

    // The request result: true when a non-empty reply was stored. An empty reply (also a streamed
    // one, and one that is empty once pat tags and storage rules ran) calls `onEmptyReply`; a
    // failure calls `onError` with its text. Neither is called for an aborted request.
    [[nodiscard]] QCoro::Task<bool> processAIRequest(QString placeholderId, Json contextMessages,
                                                     std::function<void()> onEmptyReply,
                                                     std::function<void(QString error)> onError);
    // The turn's request has left (or will not): the views may redraw what they held back for it.
    void requestLeft();
    // Data URLs of the pictures that could be read, in order.
    [[nodiscard]] QCoro::Task<QStringList> convertImagePathsToBase64(QStringList paths);
    // GIF unchanged; everything else JPEG at quality 85, the longer side at most 1024. Throws
    // when the file cannot be read or decoded.
    [[nodiscard]] static QString processImage(const QString& filePath);
    [[nodiscard]] static QString removePatTags(const QString& text);
    // The toast text for a failed request: the likely cause by keyword, else `fallbackText`.
    [[nodiscard]] QString apiErrorMessage(const QString& error, const QString& fallbackText) const;
    // One error notice for a failed request; never names the key.
    void handleAPIError(const QString& error, const QString& fallbackText);
    // Ids as decimal texts, empty when not stored. With `giveTextBack` the sent text goes back to
    // the input (the views put it before what was typed meanwhile).
    void handleRollback(const QString& placeholderId, const QString& sentText, const QString& userMessageId,
                        bool giveTextBack = true);

private:
    struct Request;

    [[nodiscard]] QCoro::Task<void> readStream(std::shared_ptr<Request> request,
                                               std::shared_ptr<StreamSubscription> subscription);
    [[nodiscard]] QCoro::Task<void> awaitWholeReply(std::shared_ptr<Request> request,
                                                    std::shared_ptr<AIService> service, AIChatRequest chatRequest);
    // Stores the finished reply (pat tags removed, storage rules applied) and completes the
    // request: true once stored, false for an empty reply or a failed write.
    [[nodiscard]] QCoro::Task<void> storeFinalReply(std::shared_ptr<Request> request, QString reply);
    void onStreamPiece(Request& request, const QString& piece);
    // Whether the request was aborted (or its session ended): its result is set, or the session's
    // abort flag is up while it is the session's current request.
    [[nodiscard]] bool isAborted(const Request& request) const;

    std::shared_ptr<bool> m_alive;
};

}  // namespace vorel
