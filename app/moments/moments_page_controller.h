#pragma once

#include "ai/ai_chat_request.h"
#include "ai/ai_message.h"
#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
class MomentsManager;
class MomentsServices;
class NoticeHost;

// The feed settings, one record for every role's feed and the scheduler.
struct MomentsSettings {
    int maxChatRecords = 20;
    bool enableImageGeneration = false;
    QString unsplashAccessKey;
    std::optional<QString> selectedApiId;   // none: the default configuration
    std::optional<QString> selectedChatId;  // none: the automatic choice
};

// A role's moments feed apart from its drawing: the feed page's state and every operation behind
// its controls. It connects to the role's MomentsManager, loads the feed settings and the AI
// service, and runs paging, likes, edits, deletes, clearing, generation and the comment
// operations with the role's replies. Outcomes reach the user through the screen's notice host;
// the screen redraws on the signals. Once the page closed (dispose) nothing is stored, logged or shown any more.
class VOREL_EXPORT MomentsPageController final : public QObject {
    Q_OBJECT
public:
    // What the settings page is opened with.
    struct SettingsArguments {
        MomentsSettings settings;
        QString roleId;    // "id", else "name", else "unknown"
        QString roleName;  // "name", else "该角色" / "TheRole"
    };

    // `notices`: the screen's way to tell the person the outcomes; it outlives the controller.
    MomentsPageController(MomentsServices& services, Json roleConfig, NoticeHost& notices, QObject* parent = nullptr);
    ~MomentsPageController() override;

    // ---- what the screen reads ----
    [[nodiscard]] const Json& roleConfig() const { return m_roleConfig; }
    [[nodiscard]] const Json& currentRoleConfig() const { return m_currentRoleConfig; }
    void setCurrentRoleConfig(Json role);
    [[nodiscard]] QString roleKey() const;
    // The moments as the manager last delivered them, newest first.
    [[nodiscard]] const Json& moments() const { return m_moments; }
    // How many lists of moments were delivered so far, and how many moments at the front of the
    // last one were the same as before it (a page loaded after them: all the moments held before).
    [[nodiscard]] quint64 deliveries() const { return m_deliveries; }
    [[nodiscard]] size_t unchangedByLastDelivery() const { return m_unchangedByLastDelivery; }
    [[nodiscard]] bool hasMore() const;
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] bool hasAiService() const { return bool(m_aiService); }
    [[nodiscard]] const std::optional<Json>& apiConfig() const { return m_apiConfig; }
    [[nodiscard]] MomentsSettings settings() const { return m_settings; }
    [[nodiscard]] bool isGeneratingReply(const QString& momentId) const { return m_generatingReplies.value(momentId); }
    [[nodiscard]] std::optional<QString> commentingMomentId() const { return m_commentingMomentId; }
    void setCommentingMomentId(std::optional<QString> momentId);
    // The comment box text of each moment, and the edit-moment dialog's text.
    [[nodiscard]] QString commentText(const QString& momentId) const { return m_commentTexts.value(momentId); }
    void setCommentText(const QString& momentId, const QString& text);
    [[nodiscard]] QString momentEditText() const { return m_momentEditText; }
    void setMomentEditText(const QString& text);
    [[nodiscard]] SettingsArguments settingsArguments() const;
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // ---- lifecycle ----
    // The page appeared: starts the services without waiting.
    void start();
    // The page closes: its AI service goes, running replies are abandoned and the role's manager
    // is released.
    void dispose();

    [[nodiscard]] QCoro::Task<void> initializeServices();
    [[nodiscard]] QCoro::Task<void> loadMomentsConfig();
    [[nodiscard]] QCoro::Task<void> saveMomentsConfig();
    [[nodiscard]] QCoro::Task<void> initializeAIService();
    // The first of `keys` of the API configuration that is present, not empty and not "default".
    [[nodiscard]] QString getConfigValue(const QStringList& keys, const QString& fallback) const;
    [[nodiscard]] QString getDefaultModel() const;

    // ---- the feed's operations ----
    [[nodiscard]] QCoro::Task<void> loadMoreMoments();
    [[nodiscard]] QCoro::Task<void> toggleLike(QString momentId);
    [[nodiscard]] QCoro::Task<void> deleteMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> saveEditedMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> clearAllMoments();
    // The moment's pictures become `images` (the picture editor hands one).
    [[nodiscard]] QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    // The settings page saved: the values are kept, stored, and the AI service is built anew.
    [[nodiscard]] QCoro::Task<void> applySettings(MomentsSettings settings);

    // ---- generation ----
    [[nodiscard]] QCoro::Task<void> generateNewMoments();
    // The source messages of a generation, oldest first: only those newer than the feed's newest
    // moment.
    [[nodiscard]] QCoro::Task<Json> getChatRecordsForRole();

    // ---- comments and the role's replies ----
    [[nodiscard]] QCoro::Task<void> submitComment(QString momentId);
    [[nodiscard]] QCoro::Task<void> generateAIReply(QString momentId, QString commentText);
    [[nodiscard]] QCoro::Task<void> regenerateAIComment(QString momentId, int index);
    [[nodiscard]] QCoro::Task<void> saveEditedComment(QString momentId, int index, QString text);
    [[nodiscard]] QCoro::Task<void> deleteComment(QString momentId, int index);

    // How long the role "types" a reply of `reply` before it is posted (milliseconds).
    [[nodiscard]] static int typingDelayMs(const QString& reply);

signals:
    void momentsChanged();
    // Loading, initialisation, generation, the open comment box or the settings changed.
    void stateChanged();
    void replyStateChanged(const QString& momentId);
    void commentTextChanged(const QString& momentId);
    void momentEditTextChanged();

private:
    struct ReplyPrompt;
    [[nodiscard]] bool alive() const { return !m_closed; }
    [[nodiscard]] const Json* findMoment(const QString& momentId) const;
    [[nodiscard]] std::optional<qint64> commentIdAt(const QString& momentId, int index) const;
    void setGeneratingReply(const QString& momentId, bool busy);
    void onMomentsDelivered(const Json& moments);
    [[nodiscard]] QString roleName() const;
    [[nodiscard]] QString replyTemplate() const;
    [[nodiscard]] QCoro::Task<QStringList> chatLines(QString momentId, bool userAlwaysChinese);
    [[nodiscard]] QList<AIMessage> replyMessages(const QString& prompt, bool log);
    // What a role's reply to a comment is asked from: the moment, the comment answered, the other
    // comments and the related chat lines.
    struct CommentReplyInput {
        QString momentContent;
        QString userComment;
        QStringList otherComments;
        QStringList chat;
        bool regenerate = false;
    };
    // The reply's request, each step written to the thinking log.
    [[nodiscard]] AIChatRequest commentReplyRequest(const CommentReplyInput& in);

    MomentsServices& m_services;
    NoticeHost& m_notices;
    Json m_roleConfig;
    Json m_currentRoleConfig;
    QHash<QString, QString> m_commentTexts;
    std::shared_ptr<MomentsManager> m_manager;
    Json m_moments = Json::array();
    quint64 m_deliveries = 0;
    size_t m_unchangedByLastDelivery = 0;
    bool m_isLoading = true;
    bool m_isInitialized = false;
    std::optional<QString> m_commentingMomentId;
    std::shared_ptr<AIService> m_aiService;
    bool m_isGenerating = false;
    std::optional<Json> m_apiConfig;
    QHash<QString, bool> m_generatingReplies;
    QString m_momentEditText;
    MomentsSettings m_settings;
    bool m_closed = false;
    bool m_started = false;
};

}  // namespace vorel
