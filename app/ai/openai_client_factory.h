#pragma once

#include "ai/openai_client.h"
#include "core/json.h"

#include <memory>

namespace vorel {

// The OpenAI-compatible client for image generation of a configuration (the role editor's avatars).
class OpenAIClientFactory {
public:
    // Key: imageApiKey, else apiKey; base URL: imageApiUrl, else apiBaseUrl, else OpenAI's public
    // endpoint; trailing "/" removed. "default" is an ordinary value here. Contacts nothing.
    [[nodiscard]] static std::shared_ptr<OpenAIClient> createImageClient(const Json& apiConfig);
};

}  // namespace vorel
