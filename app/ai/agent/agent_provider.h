#pragma once

#include "ai/agent/agent_chat_model.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

// A chat-model provider for the agent layer: the protocol, the key, the endpoint (or none, for the
// provider's default) and the configured model. The agent asks it for a chat model for every turn it
// sends, with the tools of that turn.
class AgentProvider {
public:
    enum class Protocol { openai, anthropic, google };

    virtual ~AgentProvider() = default;

    [[nodiscard]] Protocol protocol() const { return m_protocol; }
    [[nodiscard]] const QString& providerName() const { return m_providerName; }
    [[nodiscard]] const QString& displayName() const { return m_displayName; }
    [[nodiscard]] const QString& apiKeyName() const { return m_apiKeyName; }
    [[nodiscard]] const QString& apiKey() const { return m_apiKey; }
    [[nodiscard]] const std::optional<QString>& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString& model() const { return m_model; }
    // The configured base URL, else the provider's default.
    [[nodiscard]] QString effectiveBaseUrl() const { return m_baseUrl.value_or(defaultBaseUrl()); }
    [[nodiscard]] virtual QString defaultBaseUrl() const = 0;

    // The model of one turn for `tools`. Throws AIError when the provider cannot make one.
    [[nodiscard]] virtual std::unique_ptr<AgentChatModel> createChatModel(const QList<AgentToolSpec>& tools) const = 0;

protected:
    AgentProvider(Protocol protocol, QString providerName, QString displayName, QString apiKeyName, QString apiKey,
                  std::optional<QString> baseUrl, QString model);
    // The failure of a provider that needs a key and has none.
    [[noreturn]] void failWithoutKey() const;

private:
    Protocol m_protocol;
    QString m_providerName;
    QString m_displayName;
    QString m_apiKeyName;
    QString m_apiKey;
    std::optional<QString> m_baseUrl;
    QString m_model;
};

// OpenAI-compatible chat completions; an empty key is sent as no key (local servers need none).
class CustomOpenAIProvider final : public AgentProvider {
public:
    CustomOpenAIProvider(QString apiKey, std::optional<QString> baseUrl, QString model);
    [[nodiscard]] QString defaultBaseUrl() const override;
    [[nodiscard]] std::unique_ptr<AgentChatModel> createChatModel(const QList<AgentToolSpec>& tools) const override;
};

// The Anthropic Messages API at the configured base URL; refuses to make a model without a key.
class CustomAnthropicProvider final : public AgentProvider {
public:
    CustomAnthropicProvider(QString apiKey, std::optional<QString> baseUrl, QString model);
    [[nodiscard]] QString defaultBaseUrl() const override;
    [[nodiscard]] std::unique_ptr<AgentChatModel> createChatModel(const QList<AgentToolSpec>& tools) const override;
};

// The Gemini API at the configured base URL; refuses to make a model without a key.
class CustomGoogleProvider final : public AgentProvider {
public:
    static constexpr const char* kEmbeddingModel = "models/text-embedding-004";

    CustomGoogleProvider(QString apiKey, std::optional<QString> baseUrl, QString model);
    [[nodiscard]] QString defaultBaseUrl() const override;
    [[nodiscard]] std::unique_ptr<AgentChatModel> createChatModel(const QList<AgentToolSpec>& tools) const override;
};

}  // namespace vorel
