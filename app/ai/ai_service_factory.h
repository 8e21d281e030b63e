#pragma once

#include "ai/ai_chat_request.h"
#include "ai/ai_service.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

// Turns an API configuration (a map of text keys to text values) into a service, per purpose:
// chat, summary, image and a throw-away service for the model list. Holds nothing; every call
// builds a new service that the caller owns and disposes of.
class AIServiceFactory {
public:
    // Each service built writes an "init … model instance" line to the thinking log; the line never
    // holds the key.

    [[nodiscard]] static std::unique_ptr<AIService> createChatService(const Json& config);
    [[nodiscard]] static std::unique_ptr<AIService> createSummaryService(const Json& config);
    // The summary service, or the agent when the configuration is in agent mode.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AIService>> createSummaryServiceAsync(Json config);
    [[nodiscard]] static std::unique_ptr<AIService> createImageService(const Json& config);
    // The endpoint's model names; the service built for it is released whatever happens.
    [[nodiscard]] static QCoro::Task<QStringList> getModelList(Json config);

    // The parameter text of "chatModelParams": "a=1&b.c=2" gives {"a": "1", "b": {"c": "2"}}.
    // nullopt when a key walks through a text or a percent escape is malformed.
    static std::optional<Json> parseNestedQueryString(const QString& text);

    // True for the boolean true and the texts "true" and "1".
    static bool isAgentMode(const Json& config);
    static AIApiSpec parseApiSpec(const QString& text);
    static QString defaultBaseUrl(AIApiSpec spec);
    static QString normalizeBaseUrl(const QString& url);
    // The first of `keys` whose value is present, not empty and not "default"; else `fallback`.
    static QString getConfigValue(const Json& config, const QStringList& keys, const QString& fallback);
    // {key: value, key: {key: value}}, as the log line shows extra parameters.
    static QString describeParams(const Json& params);

private:
    static std::unique_ptr<AIService> createServiceInstance(AIApiSpec spec, const QString& key, const QString& baseUrl,
                                                            std::optional<Json> extraParams,
                                                            std::optional<QString> model);
};

}  // namespace vorel
