#pragma once

#include "core/json.h"
#include "storage/backup/backup_selection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace vorel {

// What an opened backup archive holds, category by category, and the user's choice of what to
// restore: a switch per category and, for the categories that list items, a check box per item.
// The view shows the preview it was given and changes nothing but the caller's `options` and
// `detailed` (a missing switch or item counts as chosen); the caller hands both to the restore.
// Cancel and Restore are the caller's to carry out.
class BackupPreviewView final : public QWidget {
    Q_OBJECT
public:
    BackupPreviewView(Json preview, QString archiveFileName, RestoreOptions& options, DetailedOptions& detailed,
                      QWidget* parent = nullptr);

    // Which settings a backup carries and a restore brings back, and which stay with each device.
    [[nodiscard]] static QString settingsCarried();

    // While a restore runs its button is disabled; Cancel stays enabled.
    void setRestoring(bool restoring);

signals:
    void cancelRequested();
    void restoreRequested();

private:
    struct Section {
        QCheckBox* selectAll = nullptr;
        QHash<QString, QList<QCheckBox*>> boxes;  // by selection key: equal keys share one choice
    };

    QWidget* buildHeading();
    QWidget* buildInfoCard();
    QWidget* buildContentCard();
    QWidget* buildRestoreOption(const QString& key, const QString& title, const QString& subtitle, int icon);
    QWidget* buildItemSection(const QString& key, const QString& listTitle);
    QWidget* buildItemRow(const QString& category, const Json& item);
    QWidget* buildChatNote();
    QWidget* buildButtons();

    [[nodiscard]] bool isItemChosen(const QString& category, const QString& key) const;
    void setItemChosen(const QString& category, const QString& key, bool chosen);
    void setAllChosen(const QString& category, bool chosen);
    void refreshSection(const QString& category);
    [[nodiscard]] int listSize(const char* key) const;

    Json m_preview;
    QString m_archiveFileName;
    RestoreOptions& m_options;
    DetailedOptions& m_detailed;
    QHash<QString, Section> m_sections;
    QPushButton* m_restoreButton = nullptr;
};

}  // namespace vorel
