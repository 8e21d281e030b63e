#pragma once

#include "core/json.h"
#include "platform/preference_store.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class PreferenceValueStoreBackup;

class SecureStore;

// The typed values of the preference store that are not records of their own: chat defaults and
// budgets, page size, the moments settings, the floating ball, search history, shortcuts, cloud
// and lab switches, LivePage settings, display defaults, common texts, drafts. Announces each
// preference key whose stored value changed (Added, Updated or Removed). The image-search access
// key is a secret: it lives in the secure store and its preference holds "".
class VOREL_EXPORT PreferenceValueStore final : public QObject {
    Q_OBJECT
public:
    // `secrets` may be null: the access key then cannot be kept.
    PreferenceValueStore(PreferenceStore& prefs, SecureStore* secrets, QObject* parent = nullptr);
    ~PreferenceValueStore() override;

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
    [[nodiscard]] QCoro::Task<QString> getMomentsUnsplashAccessKey() const;
    // False (and nothing changed) when the key cannot be kept in the secure store.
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
    // Puts one category into the chat's set or takes it out, as the set is stored now (a category
    // switched meanwhile on another page stays as it was switched). The set after the change.
    QStringList setNotebookAutoLoad(const QString& chatId, const QString& category, bool on);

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
    // The key valueChanged names when the switch changes.
    [[nodiscard]] static QString cloudChatSyncEnabledKey();
    void setCloudChatSyncEnabled(bool enabled);
    [[nodiscard]] QString getCloudApiBaseUrl() const;
    void setCloudApiBaseUrl(const QString& url);
    [[nodiscard]] static QString defaultCloudApiBaseUrl();

    [[nodiscard]] bool isLabEnabled() const;
    void setLabEnabled(bool enabled);
    [[nodiscard]] static QString labEnabledKey();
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

    [[nodiscard]] Json getCommonTexts() const;
    void saveCommonTexts(const Json& texts);
    // The stored common texts when they are there but not a list of objects (getCommonTexts then
    // reads an empty list), so that a caller can keep them before a save replaces them.
    [[nodiscard]] std::optional<QString> unreadableCommonTexts() const;

    [[nodiscard]] QString getDraftMessage(const QString& chatId) const;
    void saveDraftMessage(const QString& chatId, const QString& text);
    void deleteDraftMessage(const QString& chatId);

    // The theme colour ("theme_color") and the short history of custom colours
    // ("history_colors", newest first, at most 3; a preset colour is never kept there).
    [[nodiscard]] QColor getThemeColor() const;
    void saveThemeColor(const QColor& color);
    [[nodiscard]] static QString themeColorKey();
    [[nodiscard]] QList<QColor> getHistoryColors() const;
    [[nodiscard]] static QString historyColorsKey();
    void addHistoryColor(const QColor& color);

    // The UI language the person chose: "system", "en" or "zh" ("system" when nothing is stored).
    [[nodiscard]] QString getSelectedLocale() const;
    [[nodiscard]] static QString selectedLocaleKey();
    void setSelectedLocale(const QString& code);

    // A value that only one place reads and writes (a one-time hint, a per-chat switch, a cache
    // limit): read as it stands, written with the same notice as every typed value above.
    [[nodiscard]] bool contains(const QString& key) const { return m_prefs.contains(key); }
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const { return m_prefs.getBool(key); }
    [[nodiscard]] std::optional<QString> getString(const QString& key) const { return m_prefs.getString(key); }
    [[nodiscard]] std::optional<qint64> getInt(const QString& key) const { return m_prefs.getInt(key); }
    [[nodiscard]] std::optional<double> getDouble(const QString& key) const { return m_prefs.getDouble(key); }
    void setBool(const QString& key, bool value) { set(key, PrefValue(value)); }
    void setString(const QString& key, const QString& value) { set(key, PrefValue(value)); }
    void setInt(const QString& key, qint64 value) { set(key, PrefValue(value)); }
    void setDouble(const QString& key, double value) { set(key, PrefValue(value)); }

    // Writes what is pending to disk now (the process may end right after the last window closes).
    bool flush() { return m_prefs.flush(); }

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    // `key` is the preference key (e.g. "history_count", "draft_messages").
    void valueChanged(const QString& key, vorel::StoreChanges kinds);

private:
    // Every write goes through these two, which announce a key only when its value changed.
    void set(const QString& key, const PrefValue& value);
    void remove(const QString& key);
    void setJson(const QString& key, const Json& value);
    [[nodiscard]] Json draftMessages() const;

    PreferenceStore& m_prefs;
    SecureStore* m_secrets;
    ChangeNotices<QString> m_notices;

    friend class PreferenceValueStoreBackup;
    std::unique_ptr<PreferenceValueStoreBackup> m_backup;
};

}  // namespace vorel
