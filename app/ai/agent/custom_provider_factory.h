#pragma once

#include "ai/agent/agent_provider.h"
#include "core/json.h"

#include <QString>
#include <memory>
#include <optional>

namespace vorel {

// Chooses the agent's provider by an API configuration's protocol: "claude"/"anthropic" the Anthropic
// provider, "gemini"/"google" the Google one, "ollama" an OpenAI-compatible provider without a key at
// the local Ollama address, anything else (the empty text too) the OpenAI-compatible provider.
class CustomProviderFactory {
public:
    static constexpr const char* kOllamaBaseUrl = "http://127.0.0.1:11434/v1";

    // From `apiSpec` (default "openai"), `apiKey`, `apiBaseUrl` and `chatModel`; an empty base URL
    // or model counts as none.
    [[nodiscard]] static std::shared_ptr<AgentProvider> createFromConfig(const Json& config);
    [[nodiscard]] static std::shared_ptr<AgentProvider> createProvider(const QString& apiKey, const QString& apiSpec,
                                                                       const std::optional<QString>& baseUrl,
                                                                       const std::optional<QString>& model);
    // The model used when the configuration names none.
    [[nodiscard]] static QString defaultModel(const QString& apiSpec);
};

}  // namespace vorel
