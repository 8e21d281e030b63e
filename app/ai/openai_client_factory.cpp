/*
 * Builds an OpenAIClient for image generation from a JSON configuration, falling back from the
 * image settings to the general ones.
 */
#include "ai/openai_client_factory.h"

#include "ai/api_config.h"

namespace vorel {

std::shared_ptr<OpenAIClient> OpenAIClientFactory::createImageClient(const Json& apiConfig) {
    // A field that is missing, not a string or empty is passed over: an empty imageApiUrl still
    // lets apiBaseUrl apply.
    auto first = [&](const char* a, const char* b, const QString& fallback) {
        for (const char* key : {a, b}) {
            const QString v = apiConfig.is_object() && apiConfig.contains(key) && apiConfig[key].is_string()
                                  ? toQ(apiConfig[key].get<std::string>())
                                  : QString();
            if (!v.isEmpty()) return v;
        }
        return fallback;
    };
    const QString key = ApiConfig::purposeKey(apiConfig, "imageApiUrl", "imageApiKey");
    const QString base = first("imageApiUrl", "apiBaseUrl", QStringLiteral("https://api.openai.com/v1"));
    return std::make_shared<OpenAIClient>(key, base);
}

}  // namespace vorel
