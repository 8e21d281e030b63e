#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;
class AIService;
class NoticeHost;

// One open story and everything done to it: the decoded story, how far it has been read, its
// generation settings, the AI service, and every change (reveal, edit, delete, restart,
// continuation and rewrites). The reader page shows it and learns what changed from the signals;
// the notice host it was built with and the thinking log report to the person.
//
// A session is held by shared pointer, and every operation keeps it alive until it ends: a reply
// that arrives after the reader closed is still merged and saved, and no page is touched. Lines are
// found by their line key when a reply arrives, so edits and deletes of other lines meanwhile never
// make a merge replace the wrong line. Every save writes the whole story through the story store's
// write queue (one write at a time, off the UI thread, the newest content winning).
class VOREL_EXPORT StorySession final : public QObject, public std::enable_shared_from_this<StorySession> {
    Q_OBJECT
public:
    // `record`: the story list's record {id, title, author, description, content}; its `content`
    // follows every save. `notices` tells the person the outcomes and outlives the session.
    [[nodiscard]] static std::shared_ptr<StorySession> create(std::shared_ptr<AppStores> stores, Json record,
                                                              NoticeHost& notices);
    ~StorySession() override;

    // ---- State ----
    // The record with the story's newest content (written out when it is read, so reading the
    // story through a reveal costs no copy of it).
    [[nodiscard]] const Json& record() const;
    [[nodiscard]] const Json& storyData() const { return m_storyData; }
    [[nodiscard]] const Json& talks() const;
    // Lines revealed so far: always the first readIndex() lines.
    [[nodiscard]] qsizetype readIndex() const { return m_readIndex; }
    [[nodiscard]] Json displayedTalks() const;
    [[nodiscard]] bool isGenerating() const { return m_isGenerating; }
    [[nodiscard]] const QSet<QString>& activeTaskIds() const { return m_activeTaskIds; }
    // A continuation or a rewrite runs.
    [[nodiscard]] bool isBusy() const { return m_isGenerating || !m_activeTaskIds.isEmpty(); }
    [[nodiscard]] bool isStoreReady() const { return m_storeReady; }
    // Why the story, as last decoded, cannot be shown (a value of the wrong kind), if so.
    [[nodiscard]] const std::optional<QString>& shapeError() const { return m_shapeError; }

    [[nodiscard]] qint64 contextCount() const { return m_contextCount; }
    [[nodiscard]] qint64 lastGenerateCount() const { return m_lastGenerateCount; }
    // Cast ids, in the order chosen; empty: the model picks the speakers.
    [[nodiscard]] const QStringList& lastSelectedRoles() const { return m_lastSelectedRoles; }
    [[nodiscard]] const std::optional<QString>& selectedApiId() const { return m_selectedApiId; }
    [[nodiscard]] const std::optional<Json>& apiConfig() const { return m_apiConfig; }
    [[nodiscard]] bool hasAIService() const { return m_aiService != nullptr; }
    [[nodiscard]] const CustomPromptMap& customPrompts() const { return m_customPrompts; }
    [[nodiscard]] const Json& roleConfigs() const { return m_roleConfigs; }
    // The label of the remembered role selection ("甲、乙等4个" / "Ann、Bo and 4 others").
    [[nodiscard]] QString getSelectedRoleNames() const;

    // ---- Opening ----
    // Decodes the record's content and restores the read position (nothing revealed when the
    // stored position is missing, negative or past the end). False when the content is not a JSON
    // object: such a story cannot be shown.
    bool initStoryData();
    // Marks the store ready, then prepares generation.
    [[nodiscard]] QCoro::Task<void> initStorageService();
    // Reads the generation settings from the content, chooses the API configuration (the stored
    // one, else the default), builds the AI service and loads the template overrides and the role
    // library. Never fails: a failure leaves generation unavailable.
    [[nodiscard]] QCoro::Task<void> initializeAIService();
    // Takes up the record the story settings page saved: decodes it anew and prepares again.
    [[nodiscard]] QCoro::Task<void> takeSavedRecord(Json record);

    // ---- Reading and editing ----
    void showNextTalk();
    // Stores the read position (the save is started, not awaited).
    void updateReadingProgress();
    // Writes `content` as the story's file.
    [[nodiscard]] QCoro::Task<void> saveStoryConfig(QString content);
    // Writes the read position and the generation settings into the story and saves it; failures
    // are only logged.
    [[nodiscard]] QCoro::Task<void> saveStoryData();
    // Each reports through the notice host; false when nothing changed.
    bool deleteTalk(const QString& key);
    bool updateTalkText(const QString& key, const QString& text);
    void restartStory();
    // What the generation dialogs remember (saved with the next saveStoryData).
    void setLastGenerateCount(qint64 count);
    void setLastSelectedRoles(QStringList roleIds);

    // ---- Generation ----
    // The foot button at the end of the story: the remembered count and roles. One at a time.
    [[nodiscard]] QCoro::Task<void> generateStoryEndingDirect();
    // The custom continuation dialog.
    [[nodiscard]] QCoro::Task<void> generateCustomStoryEndingWithRoles(qint64 count, QString suggestion,
                                                                       QStringList roleIds);
    [[nodiscard]] QCoro::Task<void> generateStoryEnding(qint64 count);
    [[nodiscard]] QCoro::Task<void> generateStoryEndingWithSuggestionAndRoles(qint64 count, QString suggestion,
                                                                              QStringList roleIds);
    // Replaces the line with `key` and everything after it with `count` new lines.
    [[nodiscard]] QCoro::Task<void> generateRewriteWithRoles(QString key, qint64 count, QString suggestion,
                                                             QStringList roleIds);
    // Replaces the line with `key` by one new line.
    [[nodiscard]] QCoro::Task<void> generateSingleRewrite(Json talk, QString key, QString suggestion);

signals:
    // The lines changed (added, removed, replaced or edited).
    void talksChanged();
    // Which lines changed, announced just before talksChanged for every change made here: the
    // `removed` lines from `first` on gave way to `inserted` new ones.
    void linesReplaced(qsizetype first, qsizetype removed, qsizetype inserted);
    // The story was decoded anew from the record (opening, taking up a saved record).
    void storyReloaded();
    // The record's `content` changed, or the whole record was `replaced` (a saved record taken
    // up); record() holds the new one.
    void recordChanged(bool replaced);
    // The session ends (nothing holds it any more); `record` is its last record.
    void closing(const vorel::Json& record);
    void progressChanged(qsizetype readIndex);
    void busyChanged(bool busy);
    // The generation settings, the API configuration or the service changed.
    void settingsChanged();

private:
    StorySession(std::shared_ptr<AppStores> stores, Json record, NoticeHost& notices);

    [[nodiscard]] QCoro::Task<void> continueStory(qint64 count, std::optional<QString> suggestion, QStringList roleIds);
    void setGenerating(bool generating);
    void addTask(const QString& id);
    void removeTask(const QString& id);
    // Refuses work on a line that a running operation is rewriting.
    [[nodiscard]] bool lineIsLocked(const QString& key) const;
    void saveInBackground();
    // The lines, for a change: the written form of the lines kept for saving is dropped.
    [[nodiscard]] Json& editTalks();
    // The story as compact JSON text, exactly as dumping it would give, made from the kept written
    // form of the lines and the other (small) keys, so a reveal in a long story costs little.
    [[nodiscard]] QByteArray serializeStory();
    // Makes the written form of the lines on a worker thread from the record's content.
    void prepareTalksText();
    void setContent(QByteArray content);
    [[nodiscard]] QCoro::Task<void> writeRecord();
    void reportLineNotFound();
    void reportShortfall(qsizetype generated, qint64 requested);
    [[nodiscard]] ValueMap baseContext() const;
    // Sends the evaluated prompt; the reply trimmed. Logs the model, the sending and the reply.
    [[nodiscard]] QCoro::Task<QString> ask(QString prompt);

    std::shared_ptr<AppStores> m_stores;
    NoticeHost& m_notices;
    mutable Json m_record;
    // Content newer than the record's `content`, as UTF-8 (shared with the file write).
    mutable std::optional<QByteArray> m_pendingContent;
    Json m_storyData = Json::object();
    // m_storyData was decoded from the record's content (and changed only by this session since).
    bool m_storyDecoded = false;
    std::optional<QString> m_shapeError;
    std::optional<std::string> m_talksText;
    quint64 m_talksRevision = 0;
    qsizetype m_readIndex = 0;
    bool m_storeReady = false;
    bool m_preparing = false;
    bool m_isGenerating = false;
    QSet<QString> m_activeTaskIds;

    qint64 m_contextCount = 50;
    qint64 m_lastGenerateCount = 6;
    QStringList m_lastSelectedRoles;
    std::optional<Json> m_apiConfig;
    std::optional<QString> m_selectedApiId;
    std::shared_ptr<AIService> m_aiService;
    CustomPromptMap m_customPrompts;
    Json m_roleConfigs = Json::array();
};

}  // namespace vorel
