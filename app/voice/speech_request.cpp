/*
 * Builds the HTTP request for speech synthesis and words the error for a refused one. build()
 * parses two parameter strings into nested maps of texts, types those texts and lays them over the
 * model and input, the API's first and the role's second. SpeechService::cacheKey() uses the same
 * parser and baseUrl(), so its key follows the address and parameters that are sent.
 */
#include "voice/speech_request.h"

#include "ai/ai_service_factory.h"
#include "ai/api_config.h"
#include "core/l10n.h"
#include "voice/voice_error.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace vorel {

Json SpeechRequest::parseNestedQueryString(const QString& text) {
    std::optional<Json> parsed = AIServiceFactory::parseNestedQueryString(text);
    if (!parsed)
        throw VoiceError(pickText("语音参数无效：参数名既作为值又作为父级，或百分号转义格式错误",
                                  "Invalid speech parameters: a name is used both as a value and as a parent, or a "
                                  "percent escape is malformed"));
    return *parsed;
}

// Recurses into nested maps. Values that are neither map nor text, arrays included, are copied
// unchanged, and an argument that is no map gives an empty one.
Json SpeechRequest::convertMapValuesToAppropriateTypes(const Json& map) {
    Json out = Json::object();
    if (!map.is_object()) return out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->is_object())
            out[it.key()] = convertMapValuesToAppropriateTypes(*it);
        else if (it->is_string())
            out[it.key()] = convertToAppropriateType(toQ(it->get<std::string>()));
        else
            out[it.key()] = *it;
    }
    return out;
}

// "007" becomes 7, "1.20" becomes 1.2 and "True" becomes true, while "+5", "1." and "1e5" match
// neither pattern and stay text.
Json SpeechRequest::convertToAppropriateType(const QString& text) {
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
    static const QRegularExpression real(QStringLiteral("^-?[0-9]+\\.[0-9]+$"));
    if (integer.match(text).hasMatch()) {
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        // 9223372036854775807 is the largest value that passes; one more throws instead of being
        // sent as text.
        if (!ok) throw VoiceError(pickText("整数超出范围：", "Integer out of range: ") + text);
        return Json(static_cast<int64_t>(value));
    }
    if (real.match(text).hasMatch()) return Json(text.toDouble());
    const QString lower = text.toLower();
    if (lower == QLatin1String("true")) return Json(true);
    if (lower == QLatin1String("false")) return Json(false);
    return Json(toStd(text));
}

QString SpeechRequest::baseUrl(const Json& apiConfig) {
    const QString speech = jsonText(apiConfig, "speechApiUrl");
    return speech.isEmpty() ? jsonText(apiConfig, "apiBaseUrl") : speech;
}

HttpRequest SpeechRequest::build(const Json& apiConfig, const Json& roleConfig, const QString& input, bool mp3) {
    const QString key = ApiConfig::purposeKey(apiConfig, "speechApiUrl", "speechApiKey");

    Json body = Json::object();
    body["model"] = apiConfig.is_object() && apiConfig.contains("speechModel") ? apiConfig["speechModel"] : Json();
    body["input"] = toStd(input);
    // Assignment replaces a whole top-level value, nested maps included: "extra.speed=1" from the
    // API and "extra.pitch=2" from the role leave only extra.pitch. A parameter named model or
    // input replaces the value set above.
    for (const Json& params :
         {convertMapValuesToAppropriateTypes(parseNestedQueryString(jsonText(apiConfig, "speechModelParams"))),
          convertMapValuesToAppropriateTypes(parseNestedQueryString(jsonText(roleConfig, "language_params")))})
        for (auto it = params.begin(); it != params.end(); ++it) body[it.key()] = *it;
    if (mp3) body["response_format"] = "mp3";

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(baseUrl(apiConfig) + QStringLiteral("/audio/speech"));
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.toUtf8()}};
    if (mp3) request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("audio/mpeg")));
    request.body = QByteArray::fromStdString(body.dump());
    request.connectTimeoutMs = kTimeoutMs;
    request.idleTimeoutMs = kTimeoutMs;
    return request;
}

QString SpeechRequest::statusFailureText(int status, const QByteArray& body) {
    QString text = QStringLiteral("Status Code: ") + QString::number(status);
    if (body.isEmpty()) return text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() tells something only after
    // it.
    const QString decoded = decoder(body);
    if (decoder.hasError()) return text + QStringLiteral("\nParse Error: invalid UTF-8 in the response body");
    const std::optional<Json> parsed = parseJson(decoded);
    if (parsed && parsed->is_object()) {
        // The first name present in this order wins: a body with both "message" and "detail" shows
        // "message". Text from the body passes through redactSecrets() because a service may echo
        // what it was sent.
        for (const char* name : {"error", "message", "detail", "description"})
            if (parsed->contains(name))
                return text + QStringLiteral("\nError: ") + HttpClient::redactSecrets(jsonAsText((*parsed)[name]));
        return text + QStringLiteral("\nResponse: ") + HttpClient::redactSecrets(dumpCompact(*parsed));
    }
    return text + QStringLiteral("\nResponse: ") + HttpClient::redactSecrets(decoded);
}

}  // namespace vorel
