/*
 * Holds the connection settings of a chat provider and turns them into a protocol-specific chat
 * model for each agent turn. The base class stores the values; each subclass fixes its protocol,
 * names and default endpoint in its constructor, then hands key, effective base URL, model name
 * and the turn's tools to the matching model class. The Anthropic and Google variants test the key
 * when a model is requested, not at construction, so a provider without a key can still be built
 * and queried.
 */
#include "ai/agent/agent_provider.h"

#include "ai/agent/anthropic_agent_model.h"
#include "ai/agent/gemini_agent_model.h"
#include "ai/agent/openai_agent_model.h"
#include "ai/ai_error.h"
#include "platform/log.h"

namespace vorel {

AgentProvider::AgentProvider(Protocol protocol, QString providerName, QString displayName, QString apiKeyName,
                             QString apiKey, std::optional<QString> baseUrl, QString model)
    : m_protocol(protocol), m_providerName(std::move(providerName)), m_displayName(std::move(displayName)),
      m_apiKeyName(std::move(apiKeyName)), m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)),
      m_model(std::move(model)) {}

void AgentProvider::failWithoutKey() const {
    // The names come from the subclass constructor: for Anthropic the text reads
    // "ANTHROPIC_API_KEY is required for Custom Anthropic provider".
    throw AIError(AIError::Kind::badRequest,
                  m_apiKeyName + QStringLiteral(" is required for ") + m_displayName + QStringLiteral(" provider"));
}

CustomOpenAIProvider::CustomOpenAIProvider(QString apiKey, std::optional<QString> baseUrl, QString model)
    : AgentProvider(Protocol::openai, QStringLiteral("openai"), QStringLiteral("OpenAI"),
                    QStringLiteral("OPENAI_API_KEY"), std::move(apiKey), std::move(baseUrl), std::move(model)) {}

// A configured base URL replaces this string whole, version segment included. The fallback applies
// when the optional is empty; a URL that is set but blank is passed on as it is.
QString CustomOpenAIProvider::defaultBaseUrl() const { return QStringLiteral("https://api.openai.com/v1"); }

std::unique_ptr<AgentChatModel> CustomOpenAIProvider::createChatModel(const QList<AgentToolSpec>& tools) const {
    return std::make_unique<OpenAIAgentModel>(apiKey(), effectiveBaseUrl(), model(), tools);
}

CustomAnthropicProvider::CustomAnthropicProvider(QString apiKey, std::optional<QString> baseUrl, QString model)
    : AgentProvider(Protocol::anthropic, QStringLiteral("custom_anthropic"), QStringLiteral("Custom Anthropic"),
                    QStringLiteral("ANTHROPIC_API_KEY"), std::move(apiKey), std::move(baseUrl), std::move(model)) {}

QString CustomAnthropicProvider::defaultBaseUrl() const { return QStringLiteral("https://api.anthropic.com/v1"); }

std::unique_ptr<AgentChatModel> CustomAnthropicProvider::createChatModel(const QList<AgentToolSpec>& tools) const {
    logLine(QStringLiteral("Creating Custom Anthropic model: %1 with %2 tools").arg(model()).arg(tools.size()));
    // The agent's loop creates the model before it builds a request, so this failure ends the run
    // with nothing sent. The line above has already logged the attempt.
    if (apiKey().isEmpty()) failWithoutKey();
    return std::make_unique<AnthropicAgentModel>(apiKey(), effectiveBaseUrl(), model(), tools);
}

CustomGoogleProvider::CustomGoogleProvider(QString apiKey, std::optional<QString> baseUrl, QString model)
    : AgentProvider(Protocol::google, QStringLiteral("custom_google"), QStringLiteral("Custom Google"),
                    QStringLiteral("GEMINI_API_KEY"), std::move(apiKey), std::move(baseUrl), std::move(model)) {}

QString CustomGoogleProvider::defaultBaseUrl() const {
    return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
}

std::unique_ptr<AgentChatModel> CustomGoogleProvider::createChatModel(const QList<AgentToolSpec>& tools) const {
    logLine(QStringLiteral("Creating Custom Google model: %1 with %2 tools").arg(model()).arg(tools.size()));
    // failWithoutKey does not return, so the model below is never constructed with an empty key.
    if (apiKey().isEmpty()) failWithoutKey();
    return std::make_unique<GeminiAgentModel>(apiKey(), effectiveBaseUrl(), model(), tools);
}

}  // namespace vorel
