#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
class ImageSearchClient;
class MomentStore;
class MomentsClock;
class PromptStore;

// Writes new moments for a role from its recent chat messages: one model request with the
// generator template, the JSON answer read as up to a few posts, display times spread over the
// time since the role's newest moment, and optionally one searched picture per post. Stores
// nothing; the callers add the records through the role's MomentsManager.
class VOREL_EXPORT MomentsGenerationService final {
public:
    MomentsGenerationService(PromptStore& prompts, MomentStore& moments, std::shared_ptr<ImageSearchClient> images,
                             std::shared_ptr<MomentsClock> clock);
    ~MomentsGenerationService();

    // The new moment records (no id yet), in the answer's order; empty when nothing could be
    // generated. Never fails.
    //   apiConfig: reads "summaryModel", "chatModel", "apiSpec", "apiSystemPrompt";
    //   chatRecords: the source messages, oldest first ("id", "role", "content");
    //   roleConfig: "id", "name", "personality", "desp", "avatar".
    [[nodiscard]] QCoro::Task<Json> generateMoments(Json apiConfig, Json chatRecords, bool enableImageGeneration,
                                                    Json roleConfig, std::shared_ptr<AIService> aiService,
                                                    QString unsplashAccessKey);

    // The chat lines of the prompt: speaker, ": " and the text without reasoning sections.
    [[nodiscard]] static QString buildChatHistory(const Json& chatRecords, const Json& roleConfig);
    // The model the request names: "summaryModel", else "chatModel" (present, not empty, not
    // "default"), else the protocol's default.
    [[nodiscard]] static QString modelName(const Json& apiConfig);
    // The feed's model by protocol: gemini "gemini-2.0-flash", claude "claude-3-sonnet", anything
    // else (no configuration too) "gpt-4o-mini".
    [[nodiscard]] static QString defaultModel(const Json& apiConfig);
    // The summary service of the configuration, built for the model modelName() names, so that
    // providers that take the model from the service rather than the request use the same one.
    [[nodiscard]] static std::shared_ptr<AIService> createService(const Json& apiConfig);
    // The role's "id", else its "name", else "unknown".
    [[nodiscard]] static QString roleKey(const Json& roleConfig);

    // One picture address for the keywords, drawn from the search's first page; none without a
    // key or on any failure.
    [[nodiscard]] QCoro::Task<std::optional<QString>> unsplashImage(QString keywords, QString accessKey);
    // `count` display times between the role's newest moment (at most a day back) and now, newest
    // first.
    [[nodiscard]] QCoro::Task<QList<QDateTime>> generateMomentTimes(QString roleKey, int count);

private:
    QPointer<PromptStore> m_prompts;
    QPointer<MomentStore> m_moments;
    std::shared_ptr<ImageSearchClient> m_images;
    std::shared_ptr<MomentsClock> m_clock;
};

}  // namespace vorel
