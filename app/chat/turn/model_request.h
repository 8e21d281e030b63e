#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace vorel {

// Sends a turn's context to the chat's model service and stores the reply: streamed into the
// placeholder as it arrives, or in one piece; and rolls a failed turn back.
class ModelRequest final : public TurnComponent {
public:
    using TurnComponent::TurnComponent;

    // The request result: true when the reply was stored.
    [[nodiscard]] QCoro::Task<bool> processAIRequest(QString placeholderId, Json contextMessages,
                                                     std::function<void()> onEmptyReply,
                                                     std::function<void(QString error)> onError);
    // Data URLs of the pictures that could be read, in order.
    [[nodiscard]] QCoro::Task<QStringList> convertImagePathsToBase64(QStringList paths);
    // GIF unchanged; everything else JPEG at quality 85, the longer side at most 1024. Throws
    // when the file cannot be decoded.
    [[nodiscard]] static QString processImage(const QString& filePath);
    [[nodiscard]] static QString removePatTags(const QString& text);
    // One error toast for a failed request; never names the key.
    void handleAPIError(const QString& error, const QString& fallbackText);
    // Ids as decimal texts, empty when not stored.
    void handleRollback(const QString& placeholderId, const QString& sentText, const QString& userMessageId);
};

}  // namespace vorel
