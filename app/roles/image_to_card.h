#pragma once

#include "ai/ai_chat_request.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

namespace vorel {

// Turning one picture into a prefilled role: a vision-capable chat model looks at the picture
// (and the person's optional description) and answers with the card fields as JSON. Also the
// summary that turns the text a web page showed around the picture into that description.
class VOREL_EXPORT ImageToCard final {
public:
    ImageToCard() = delete;

    // The User-Agent a picture is downloaded with (some image hosts refuse unknown clients).
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/91.0.4472.124 Safari/537.36";

    // The Referer sent for a picture found on `referer`'s page: its scheme, "://" and host, or the
    // whole text when it is not an address with both; empty without a referer.
    [[nodiscard]] static QString refererHeader(const QString& referer);
    // The headers of a picture request: the Referer when there is one, and the User-Agent when
    // `withUserAgent`.
    [[nodiscard]] static QList<QPair<QByteArray, QByteArray>> pictureHeaders(const QString& referer,
                                                                             bool withUserAgent);

    // Whether the configuration names a vision model.
    [[nodiscard]] static bool hasVisionModel(const Json& config);
    // The configuration with `chatModel`, `apiBaseUrl` and `apiKey` replaced by the vision values
    // that are set; the protocol stays the configuration's.
    [[nodiscard]] static Json visionConfig(const Json& config);
    // The prompt: the "imageToCharacterPrompt" override or the built-in text, with its
    // `user_description` section only for a description that is not blank.
    [[nodiscard]] static QString buildPrompt(const CustomPromptMap& overrides, const QString& description);
    // One user message with the prompt and the picture; model the vision model (else "gpt-4o");
    // `max_tokens` 1000; no temperature.
    [[nodiscard]] static AIChatRequest buildRequest(const Json& visionConfig, const QString& prompt,
                                                    const QString& pictureDataUrl);
    // The role the editor opens on, from the model's reply. Throws with the reason when the reply
    // (fences removed) is not one JSON object.
    [[nodiscard]] static Json prefillFromReply(const QString& reply, const QString& picturePath);

    // Sends the request to the vision configuration's chat service; the reply text. Throws on a
    // provider failure.
    [[nodiscard]] static QCoro::Task<QString> requestCard(Json visionConfig, QString prompt, QString pictureDataUrl);

    // The picture behind `url` (http or https, at most 20 MiB, the person's browser showed it).
    // Throws with "Downloading the picture failed: " and the cause.
    [[nodiscard]] static QCoro::Task<QByteArray> downloadPicture(QString url, QString referer);

    // The summary of the page text around a picture, by the configuration's summary model. Throws
    // on failure.
    [[nodiscard]] static QCoro::Task<QString> summarizeContext(Json config, CustomPromptMap overrides,
                                                               QString imageContext);
    // What the description field gets when the summary fails.
    [[nodiscard]] static QString contextFallback(const QString& imageContext);
};

}  // namespace vorel
