#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AppStores;
class ChatRowStore;
class PreferenceStore;
class SecureStore;
struct VectorBook;

// The record store under the names its callers know: every operation forwards to the store of its
// record family (AppStores), so writes made here are announced by the same store instances that
// screens subscribe to. A light handle; any number may live at once and copies share their stores.
//
// API keys never reach the preference file: the keys of an API configuration live in the secure
// store under the configuration's id and field name; the stored record keeps its shape with those
// values empty and the readers below fill them in again.
class VOREL_EXPORT StorageService {
public:
    // The process's stores (AppStores::current()) when the plug-ins are theirs and no rows are
    // given; otherwise stores of its own over the given (else the registered) plug-ins and rows.
    explicit StorageService(PreferenceStore* prefs = nullptr, SecureStore* secrets = nullptr,
                            std::shared_ptr<ChatRowStore> rows = nullptr);
    explicit StorageService(std::shared_ptr<AppStores> stores);

    [[nodiscard]] AppStores& stores() const { return *m_stores; }

    // ---- Preference values ----
    [[nodiscard]] std::optional<QString> getSystemPrompt() const;
    [[nodiscard]] qint64 getHistoryCount() const;
    [[nodiscard]] qint64 getMaxTokens() const;
    [[nodiscard]] bool getEnableTemperature() const;
    [[nodiscard]] double getTemperature() const;
    void saveSystemPrompt(const QString& systemPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature,
                          double temperature);

    [[nodiscard]] qint64 getGroupChatHistoryCount() const;
    [[nodiscard]] qint64 getGroupChatMaxTokens() const;
    void saveGroupChatSettings(qint64 historyCount, qint64 maxTokens);

    [[nodiscard]] qint64 getChatMessagePageSize() const;
    void setChatMessagePageSize(qint64 size);

    // {maxChatRecords, enableImageGeneration, unsplashAccessKey, selectedApiId, selectedChatId}.
    [[nodiscard]] QCoro::Task<Json> getMomentsConfig() const;
    [[nodiscard]] QCoro::Task<bool> saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                                      std::optional<QString> selectedApiId,
                                                      std::optional<QString> selectedChatId, QString accessKey);
    [[nodiscard]] qint64 getMomentsMaxChatRecords() const;
    void saveMomentsMaxChatRecords(qint64 count);
    [[nodiscard]] bool getMomentsEnableImageGeneration() const;
    void saveMomentsEnableImageGeneration(bool enabled);
    // The image-search access key is a secret: kept in the secure store, the preference holds "".
    [[nodiscard]] QCoro::Task<QString> getMomentsUnsplashAccessKey() const;
    [[nodiscard]] QCoro::Task<bool> saveMomentsUnsplashAccessKey(QString key);
    [[nodiscard]] std::optional<QString> getMomentsSelectedApiId() const;
    void saveMomentsSelectedApiId(const std::optional<QString>& id);
    [[nodiscard]] std::optional<QString> getMomentsSelectedChatId() const;
    void saveMomentsSelectedChatId(const std::optional<QString>& id);
    [[nodiscard]] Json getMomentsAutoConfig(const QString& roleId) const;
    void saveMomentsAutoConfig(const QString& roleId, const Json& plan);
    [[nodiscard]] static Json defaultMomentsAutoConfig();

    // A set kept in first-seen order.
    [[nodiscard]] QStringList getNotebookAutoLoadCategories(const QString& chatId) const;
    void saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories);

    [[nodiscard]] bool isFloatingBallEnabled() const;
    void setFloatingBallEnabled(bool enabled);
    [[nodiscard]] double getFloatingBallAlpha() const;
    void setFloatingBallAlpha(double alpha);
    [[nodiscard]] std::optional<QPointF> getFloatingBallPosition() const;
    void saveFloatingBallPosition(double x, double y);
    [[nodiscard]] std::optional<QString> getFloatingBallLastRoute() const;
    void setFloatingBallLastRoute(const QString& route);

    [[nodiscard]] QStringList getSearchKeywordHistory() const;
    void saveSearchKeywordHistory(const QString& keyword);
    void clearSearchKeywordHistory();

    [[nodiscard]] QStringList getShortcutFavorites() const;
    void saveShortcutFavorites(const QStringList& favorites);

    [[nodiscard]] bool getCloudChatSyncEnabled() const;
    void setCloudChatSyncEnabled(bool enabled);
    [[nodiscard]] QString getCloudApiBaseUrl() const;
    void setCloudApiBaseUrl(const QString& url);
    [[nodiscard]] static QString defaultCloudApiBaseUrl();

    [[nodiscard]] bool isLabEnabled() const;
    [[nodiscard]] bool getGroupChatEnabled() const;
    void saveGroupChatEnabled(bool enabled);

    [[nodiscard]] std::optional<QString> getLivePageApiConfigId() const;
    void setLivePageApiConfigId(const std::optional<QString>& id);
    // An object of texts (every stored value in its text form).
    [[nodiscard]] Json getLivePageEnvVariables() const;
    void saveLivePageEnvVariables(const Json& variables);

    [[nodiscard]] std::optional<Json> getDefaultDisplaySettings() const;
    void saveDefaultDisplaySettings(const Json& settings);
    void clearDefaultDisplaySettings();

    // Throws StorageError when the stored text cannot be read.
    [[nodiscard]] Json getCustomPrompts() const;
    bool saveCustomPrompts(const Json& prompts);
    [[nodiscard]] Json getCommonTexts() const;
    void saveCommonTexts(const Json& texts);

    [[nodiscard]] QString getDraftMessage(const QString& chatId) const;
    void saveDraftMessage(const QString& chatId, const QString& text);
    void deleteDraftMessage(const QString& chatId);

    // ---- Configuration records ----
    // The API configurations with their keys filled in from the secure store. Without a stored
    // list: one built-in configuration (not stored). Throws StorageError on an unreadable list.
    [[nodiscard]] QCoro::Task<Json> getApiConfigs() const;
    // Moves every key into the secure store and writes the list with those values empty. False
    // (and nothing written) when a key cannot be stored securely.
    [[nodiscard]] QCoro::Task<bool> saveApiConfigs(Json configs);
    // The active configuration, else the first; throws StorageError "No API configs" when none.
    [[nodiscard]] QCoro::Task<Json> getDefaultApiConfig() const;
    // The first active configuration, else an empty object.
    [[nodiscard]] QCoro::Task<Json> getActiveApiConfig() const;
    [[nodiscard]] QCoro::Task<Json> getLivePageApiConfig() const;
    // Fills the keys of one configuration (by its id) in from the secure store.
    [[nodiscard]] QCoro::Task<Json> withApiKeys(Json config) const;
    // The configuration without its keys (what a chat record may carry).
    [[nodiscard]] static Json withoutApiKeys(Json config);
    [[nodiscard]] static const QStringList& apiKeyFields();
    [[nodiscard]] static Json defaultApiConfigs();

    [[nodiscard]] Json getRoleConfigs() const;
    [[nodiscard]] std::optional<Json> getRoleConfig(const std::optional<QString>& roleId) const;
    void saveRoleConfigs(const Json& roles);
    // Hands the role to the recycle bin first; removes it from the list only when that worked.
    [[nodiscard]] QCoro::Task<bool> deleteRoleConfig(QString roleId);
    [[nodiscard]] Json getMaskConfigs() const;
    void saveMaskConfigs(const Json& masks);

    [[nodiscard]] Json getInjectedPrompts() const;
    bool saveInjectedPrompts(const Json& prompts);
    bool addInjectedPrompt(Json prompt);
    bool updateInjectedPrompt(const Json& prompt);
    bool deleteInjectedPrompt(const QString& promptId);
    bool reorderInjectedPrompts(const Json& prompts);

    // The element of `list` whose `id` equals `id`, else `fallback`.
    [[nodiscard]] static Json findConfig(const Json& list, const QString& id, const Json& fallback);

    // ---- Chat records ----
    [[nodiscard]] QCoro::Task<Json> getChatConfigs();
    [[nodiscard]] QCoro::Task<Json> getChatRecord(QString chatId, bool withMessages = true);
    // The record with fresh copies of its API configuration, role and mask. Openers of a chat
    // page pass `withMessages` false: the page loads the messages itself, a page at a time.
    [[nodiscard]] QCoro::Task<Json> getLatestChatRecordById(QString chatId, bool withMessages = true);
    [[nodiscard]] QCoro::Task<void> saveChatRecord(Json record);
    [[nodiscard]] QCoro::Task<void> saveChatMetaData(Json record);
    [[nodiscard]] QCoro::Task<void> updateChatConfig(Json record);
    // False when the chat could not be deleted (its rows then remain, and callers keep it listed).
    [[nodiscard]] QCoro::Task<bool> deleteChatRecord(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> appendChatMessage(QString chatId, Json message);
    [[nodiscard]] QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes);
    [[nodiscard]] QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<void> deleteAllChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId);
    [[nodiscard]] QCoro::Task<Json> getChatMessages(QString chatId);
    [[nodiscard]] QCoro::Task<qint64> getChatMessagesCount(QString chatId);
    [[nodiscard]] QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit,
                                                             std::optional<qint64> sinceId = std::nullopt);
    [[nodiscard]] QCoro::Task<std::optional<Json>> getLastChatMessage(QString chatId);
    [[nodiscard]] QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword);
    [[nodiscard]] QCoro::Task<int> loadChatMetaAndMessagesFromFiles();

    // ---- Chat history snapshots ----
    [[nodiscard]] QCoro::Task<QString> saveChatHistory(QString chatId, Json messages, QString title);
    [[nodiscard]] QCoro::Task<Json> getChatHistories(QString chatId);
    [[nodiscard]] QCoro::Task<std::optional<Json>> getChatHistory(QString chatId, QString historyId);
    [[nodiscard]] QCoro::Task<void> updateChatHistoryTitle(QString chatId, QString historyId, QString title);
    [[nodiscard]] QCoro::Task<void> deleteChatHistory(QString chatId, QString historyId);
    [[nodiscard]] QCoro::Task<void> loadChatHistory(QString chatId, QString historyId);
    [[nodiscard]] QCoro::Task<void> clearAllChatHistories(QString chatId);

    // ---- Event books and stories ----
    [[nodiscard]] QCoro::Task<Json> getEventBooks();
    // Normalises `book` in place (fills `meta` and `events`) and writes its file; false when it
    // could not be written.
    [[nodiscard]] QCoro::Task<bool> saveEventBook(Json& book);
    [[nodiscard]] QCoro::Task<bool> updateEventBook(Json& book);
    [[nodiscard]] QCoro::Task<bool> deleteEventBook(QString bookId);
    [[nodiscard]] QCoro::Task<bool> clearEventBooks();
    [[nodiscard]] static QString defaultEventBookName();
    [[nodiscard]] QCoro::Task<Json> getStoryConfigs();
    // Returns the id the story was written under.
    [[nodiscard]] QCoro::Task<QString> addStoryConfig(Json story);
    [[nodiscard]] QCoro::Task<void> deleteStoryConfig(Json story);

    // ---- Knowledge books ----
    [[nodiscard]] static QString knowledgeSegmentSeparator();
    [[nodiscard]] QCoro::Task<QStringList> getKnowledgeBooks();
    [[nodiscard]] QCoro::Task<Json> getKnowledgeBooksWithMeta();
    [[nodiscard]] QCoro::Task<void> addKnowledgeBook(QString sourceFile, std::optional<QString> group = std::nullopt);
    [[nodiscard]] QCoro::Task<void> createEmptyKnowledgeBook(QString name);
    [[nodiscard]] QCoro::Task<QString> readKnowledgeBookContent(QString name);
    [[nodiscard]] QCoro::Task<void> updateKnowledgeBookContent(QString name, QString content);
    [[nodiscard]] QCoro::Task<void> appendKnowledgeBookContent(QString name, QStringList segments);
    void updateKnowledgeBookMeta(const QString& name, const std::optional<QString>& group = std::nullopt);
    [[nodiscard]] QCoro::Task<qint64> getFileSize(QString name);
    [[nodiscard]] QCoro::Task<void> deleteKnowledgeBook(QString name, bool keepVectorFile = false);
    [[nodiscard]] QCoro::Task<void> deleteKnowledgeBooks(QStringList names);
    [[nodiscard]] QCoro::Task<QStringList> getSelectedKnowledgeBooks();
    void saveSelectedKnowledgeBooks(const QStringList& names);
    [[nodiscard]] QCoro::Task<QStringList> toggleKnowledgeBookSelection(QString name);
    [[nodiscard]] QCoro::Task<bool> isVectorized(QString name);
    // Lists of {content, embeddings}.
    [[nodiscard]] QCoro::Task<void> saveVectorizedContent(QString name, Json chunks);
    [[nodiscard]] QCoro::Task<Json> readVectorizedContent(QString name);
    // The same side file decoded for searching, kept in memory until the file changes (see
    // VectorBookCache); fails with the same texts as readVectorizedContent.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const VectorBook>> readVectorBook(QString name);
    [[nodiscard]] QCoro::Task<void> appendVectorizedContent(QString name, Json chunks);
    [[nodiscard]] QCoro::Task<void> deleteVectorizedContent(QString name);
    [[nodiscard]] QCoro::Task<void> renameVectorizedFile(QString oldName, QString newName);

    // ---- Database forwards (moments, LivePages, MCP servers) ----
    [[nodiscard]] QCoro::Task<void> ensureDatabaseInitialized();
    [[nodiscard]] QCoro::Task<int> getRoleMomentsCount(QString roleId);
    [[nodiscard]] QCoro::Task<Json> getRoleMoments(QString roleId, int limit, int offset);
    [[nodiscard]] QCoro::Task<void> createMoment(Json record);
    [[nodiscard]] QCoro::Task<void> updateMomentContent(QString momentId, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    [[nodiscard]] QCoro::Task<void> deleteMoment(QString momentId);
    [[nodiscard]] QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    [[nodiscard]] QCoro::Task<void> addMomentComment(QString momentId, QString userName, QString content);
    [[nodiscard]] QCoro::Task<void> updateMomentComment(qint64 commentId, QString content);
    [[nodiscard]] QCoro::Task<void> deleteMomentComment(qint64 commentId);
    [[nodiscard]] QCoro::Task<Json> getRelatedChatRecords(QString momentId);
    [[nodiscard]] QCoro::Task<void> saveLivePage(Json row);
    [[nodiscard]] QCoro::Task<Json> getLivePages();
    [[nodiscard]] QCoro::Task<Json> getLivePageById(QString id);
    [[nodiscard]] QCoro::Task<Json> getLivePageBySlug(QString slug);
    [[nodiscard]] QCoro::Task<bool> livePageSlugExists(QString slug, QString excludeId = {});
    [[nodiscard]] QCoro::Task<void> deleteLivePage(QString id);
    [[nodiscard]] QCoro::Task<Json> getAllMcpServers();
    [[nodiscard]] QCoro::Task<void> insertMcpServer(Json row);
    [[nodiscard]] QCoro::Task<void> updateMcpServer(QString id, Json row);
    [[nodiscard]] QCoro::Task<void> deleteMcpServer(QString id);

    // ---- Backup archive ----
    // The new archive's path (in the private working folder; the caller moves or deletes it).
    // `progress` (0 to 1) is called on this thread. Throws StorageError / BackupError.
    [[nodiscard]] QCoro::Task<QString> createBackup(QString password, std::function<void(double)> progress = {});
    // The archive's BackupPreview; throws BackupError of its kind (password needed, wrong
    // password, damaged, refused entry, too large, no index).
    [[nodiscard]] QCoro::Task<Json> getBackupPreview(QString archivePath,
                                                     std::optional<QString> password = std::nullopt);
    // All or nothing: true when every chosen part was restored, false (and nothing changed) else.
    [[nodiscard]] QCoro::Task<bool> restoreBackupSelective(QString archivePath, Json options, Json detailedOptions,
                                                           std::optional<QString> password = std::nullopt);

private:
    std::shared_ptr<AppStores> m_stores;
};

}  // namespace vorel
