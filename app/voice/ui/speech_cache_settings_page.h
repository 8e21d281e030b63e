#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/media_cache_folder.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vorel {

class EnhancedSlider;
class PreferenceValueStore;

// The "Cache Settings" page: the speech caches' expiry chance and age, statistics and clearing, the
// video cache's statistics and clearing, the image cache's cap, expiry, statistics and clearing
// (asked first; pictures the chats still use are kept).
// Settings are saved as they change; a change waiting to be saved is written when the page closes.
class VOREL_EXPORT SpeechCacheSettingsPage final : public QWidget {
    Q_OBJECT
public:
    // `preferences`: where the caches' settings are kept.
    explicit SpeechCacheSettingsPage(PreferenceValueStore& preferences, QWidget* parent = nullptr);
    ~SpeechCacheSettingsPage() override;

    // The slider's top position stands for "never expire".
    static constexpr int kExpirySliderTop = 91;

    // Reading is done and the controls show (tests wait for it).
    [[nodiscard]] bool isLoading() const { return m_isLoading; }

private:
    [[nodiscard]] QCoro::Task<void> loadSettings();
    [[nodiscard]] QCoro::Task<void> saveSettings();
    void saveImageCacheSettings();
    [[nodiscard]] QCoro::Task<void> writeImageCacheSettings();
    // One clear: its flag, the question asked first (none: no question), the cache operation, the
    // statistics to read again and where they go, the success text and the failure prefix.
    struct ClearJob {
        bool* flag;
        QString question;
        std::function<QCoro::Task<MediaCacheFolder::Cleared>()> clear;
        std::function<QCoro::Task<Json>()> stats;
        Json* statsField;
        std::function<QString(const MediaCacheFolder::Cleared&)> done;
        QString failurePrefix;
    };
    [[nodiscard]] QCoro::Task<void> runClear(ClearJob job);
    [[nodiscard]] QCoro::Task<void> clearSpeech();
    [[nodiscard]] QCoro::Task<void> clearVideo(bool expiredOnly);
    [[nodiscard]] QCoro::Task<void> clearImage(bool expiredOnly);
    void buildControls();
    void refresh();
    [[nodiscard]] QString expiryText() const;

    PreferenceValueStore& m_preferences;
    double m_clearProbability = 0.1;
    int m_clearDays = 7;
    bool m_isLoading = true;
    bool m_isClearing = false;
    bool m_isClearingVideo = false;
    bool m_isClearingImage = false;
    Json m_speechCacheStats = Json::object();
    Json m_videoCacheStats = Json::object();
    Json m_imageCacheStats = Json::object();
    int m_imageMaxCacheSizeMB = 200;
    int m_imageCacheExpiryDays = 30;
    QTimer m_saveTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QStackedWidget* m_stack = nullptr;
    QLabel* m_probabilityText = nullptr;
    QLabel* m_daysText = nullptr;
    QLabel* m_imageSizeText = nullptr;
    QLabel* m_imageExpiryText = nullptr;
    QLabel* m_speechStats = nullptr;
    QLabel* m_videoStats = nullptr;
    QLabel* m_imageStats = nullptr;
    EnhancedSlider* m_probabilitySlider = nullptr;
    EnhancedSlider* m_daysSlider = nullptr;
    EnhancedSlider* m_imageSizeSlider = nullptr;
    EnhancedSlider* m_imageExpirySlider = nullptr;
    QPushButton* m_clearSpeech = nullptr;
    QPushButton* m_clearVideoExpired = nullptr;
    QPushButton* m_clearVideoAll = nullptr;
    QPushButton* m_clearImageExpired = nullptr;
    QPushButton* m_clearImageAll = nullptr;
};

}  // namespace vorel
