#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/backup/backup_selection.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vorel {

class AppStores;
class BackupPreviewView;

// "Backup & Restore": creates an archive of the whole local state (with or without a password) and
// saves or shares it; opens an archive, shows what it holds for the person to choose from, and
// restores the choice. The archive work runs off the UI thread and moves the progress bar; the
// page keeps nothing once it is closed. A restore replaces what the running application has
// loaded, so a successful one ends with a restart.
class VOREL_EXPORT BackupSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Restarts the application after a successful restore.
        std::function<void()> relaunch;
    };
    enum class State { Start, Creating, Loading, Preview, Restoring };

    BackupSettingsPage(std::shared_ptr<AppStores> stores, Hooks hooks, QWidget* parent = nullptr);
    ~BackupSettingsPage() override;

    [[nodiscard]] State state() const;
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] QString statusMessage() const { return m_statusMessage; }
    [[nodiscard]] const RestoreOptions& restoreOptions() const { return m_restoreOptions; }
    [[nodiscard]] const DetailedOptions& detailedOptions() const { return m_detailedOptions; }
    [[nodiscard]] std::optional<QString> selectedBackupFile() const { return m_selectedBackupFile; }

private:
    QWidget* buildStartView();
    QWidget* buildProgressBlock();
    void refresh();
    void setProgress(double progress, const QString& status);

    // `forNewArchive`: the dialog also says that an archive without a password leaves the keys out.
    [[nodiscard]] QCoro::Task<std::optional<QString>> promptBackupPassword(bool forNewArchive);
    QCoro::Task<void> onCreateBackupPressed();
    QCoro::Task<void> createBackup(QString password);
    QCoro::Task<void> selectBackupFile();
    QCoro::Task<void> restoreBackup();
    void clearSelection();
    void showPreview(Json preview, QString file);

    std::shared_ptr<AppStores> m_stores;
    Hooks m_hooks;

    bool m_isCreatingBackup = false;
    bool m_isRestoring = false;
    bool m_isLoadingPreview = false;
    double m_progress = 0;
    QString m_statusMessage;
    std::optional<QString> m_backupPassword;
    std::optional<Json> m_backupPreview;
    std::optional<QString> m_selectedBackupFile;
    RestoreOptions m_restoreOptions;
    DetailedOptions m_detailedOptions;

    QWidget* m_loadingView = nullptr;
    QLabel* m_loadingStatus = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_startView = nullptr;
    BackupPreviewView* m_previewView = nullptr;
    QWidget* m_progressBlock = nullptr;
    QLabel* m_progressStatus = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_selectButton = nullptr;
};

}  // namespace vorel
