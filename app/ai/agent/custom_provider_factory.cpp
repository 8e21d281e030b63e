/*
 * Turns a stored API configuration into the provider that speaks its protocol. createFromConfig()
 * reads the fields and hands them to createProvider(), which fills in a default model and picks
 * the class. Protocol names are compared without regard to case, and an unknown one ends at the
 * OpenAI-compatible provider.
 */
#include "ai/agent/custom_provider_factory.h"

namespace vorel {

namespace {
std::optional<QString> nonEmptyConfigText(const Json& config, const char* key) {
    const QString value = jsonString(config, key);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}
}  // namespace

// The names tested here must match the branches of createProvider(); otherwise a provider could be
// given another protocol's default model.
QString CustomProviderFactory::defaultModel(const QString& apiSpec) {
    const QString spec = apiSpec.toLower();
    if (spec == QLatin1String("claude") || spec == QLatin1String("anthropic"))
        return QStringLiteral("claude-3-haiku-20240307");
    if (spec == QLatin1String("gemini") || spec == QLatin1String("google")) return QStringLiteral("gemini-1.5-pro");
    if (spec == QLatin1String("ollama")) return QStringLiteral("llama2");
    return QStringLiteral("gpt-4o-mini");
}

std::shared_ptr<AgentProvider> CustomProviderFactory::createFromConfig(const Json& config) {
    const QString spec =
        config.is_object() && config.contains("apiSpec") ? jsonString(config, "apiSpec") : QStringLiteral("openai");
    // Empty texts become nullopt here because createProvider() applies its defaults only to a
    // missing value; an empty model passed to it directly would be kept.
    return createProvider(jsonString(config, "apiKey"), spec, nonEmptyConfigText(config, "apiBaseUrl"),
                          nonEmptyConfigText(config, "chatModel"));
}

std::shared_ptr<AgentProvider> CustomProviderFactory::createProvider(const QString& apiKey, const QString& apiSpec,
                                                                     const std::optional<QString>& baseUrl,
                                                                     const std::optional<QString>& model) {
    const QString chosen = model.value_or(defaultModel(apiSpec));
    const QString spec = apiSpec.toLower();
    if (spec == QLatin1String("claude") || spec == QLatin1String("anthropic"))
        return std::make_shared<CustomAnthropicProvider>(apiKey, baseUrl, chosen);
    if (spec == QLatin1String("gemini") || spec == QLatin1String("google"))
        return std::make_shared<CustomGoogleProvider>(apiKey, baseUrl, chosen);
    // Drops a configured key on purpose of the protocol, passing an empty one, and uses the local
    // address only when no base URL is given.
    if (spec == QLatin1String("ollama"))
        return std::make_shared<CustomOpenAIProvider>(QString(), baseUrl.value_or(QString::fromLatin1(kOllamaBaseUrl)),
                                                      chosen);
    return std::make_shared<CustomOpenAIProvider>(apiKey, baseUrl, chosen);
}

}  // namespace vorel
