#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;

class MemoryService;
class VectorizationService;

// The request context of a voice call, built for every utterance from the call's own messages:
// the voice guidance, the time, the global, chat and role prompts, memories and the mask, the
// recent call history cut by count and by a character budget, and last the knowledge-book matches
// for the person's latest words. Settings come from the global preferences and the chat's role.
class VOREL_EXPORT VoiceCallContext final {
public:
    VoiceCallContext(Json chatRecord, Json apiConfig, std::shared_ptr<AppStores> stores);
    ~VoiceCallContext();

    // Reads history count, budget and temperature from the preferences.
    void loadChatConfigs();
    // Reads the role's knowledge-book settings and makes the embedding client when the API
    // configuration names an embedding model.
    void initializeKnowledgeSettings();
    // The messages for the next request ({"role", "content"} maps). Failures outside the knowledge
    // search (custom prompts that cannot be read) reach the caller.
    [[nodiscard]] QCoro::Task<Json> getContextMessages(Json callMessages);

    // The template of `key`: the stored override when there is one, else `fallback`.
    [[nodiscard]] static QString processPromptTemplate(const Json& customPrompts, const char* key,
                                                       const QString& fallback);

    [[nodiscard]] std::optional<double> temperature() const {
        return enableTemperature ? std::optional<double>(temperatureValue) : std::nullopt;
    }

    int historyCount = 10;
    int maxTokens = 10000;
    bool enableTemperature = false;
    double temperatureValue = 0.0;
    QStringList enabledKnowledgeBooks;
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    [[nodiscard]] bool hasVectorization() const { return m_vectorization != nullptr; }

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> knowledgeText(QString query);

    Json m_chatRecord;
    Json m_apiConfig;
    std::shared_ptr<AppStores> m_stores;
    std::unique_ptr<MemoryService> m_memory;
    std::unique_ptr<VectorizationService> m_vectorization;
};

}  // namespace vorel
