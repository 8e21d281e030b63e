#pragma once

#include "ai/http_client.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The speech request both synthesis services send ("POST <base>/audio/speech") and the rules of
// speech parameter strings ("voice=alloy&extra.speed=1.2"): dotted names nest, values are typed.
class VOREL_EXPORT SpeechRequest final {
public:
    SpeechRequest() = delete;

    // Speech clients wait at most this long for an answer.
    static constexpr int kTimeoutMs = 60000;

    // The parameter string as a nested map of texts; throws VoiceError when a name walks through a
    // value or a percent escape is malformed.
    [[nodiscard]] static Json parseNestedQueryString(const QString& text);
    // The same map with every text typed (integer, real, boolean or text).
    [[nodiscard]] static Json convertMapValuesToAppropriateTypes(const Json& map);
    // "^-?\d+$" an integer (out of range throws VoiceError), "^-?\d+\.\d+$" a real, "true"/"false"
    // in any letter case a boolean; anything else the text itself.
    [[nodiscard]] static Json convertToAppropriateType(const QString& text);

    // `speechApiUrl` when set, else `apiBaseUrl`, else "" (without "/audio/speech").
    [[nodiscard]] static QString baseUrl(const Json& apiConfig);
    // The request for `input`: model, input, the API's then the role's typed parameters (later
    // names win); `mp3` adds "response_format": "mp3" last and asks for audio/mpeg.
    [[nodiscard]] static HttpRequest build(const Json& apiConfig, const Json& roleConfig, const QString& input,
                                           bool mp3);
    // "Status Code: <status>" with what the body says.
    [[nodiscard]] static QString statusFailureText(int status, const QByteArray& body);
};

}  // namespace vorel
