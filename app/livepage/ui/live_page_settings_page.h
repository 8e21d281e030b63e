#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QWidget>
#include <optional>

class QLineEdit;
class QProgressBar;
class QToolButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace vorel {

class AppStores;

// The two global LivePage settings: which API configuration the LivePage features use (a radio
// list; nothing is stored until Save) and the environment variables every page finds in its
// `window.vorel.env`. Save closes the page with true.
class VOREL_EXPORT LivePageSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit LivePageSettingsPage(AppStores& stores, QWidget* parent = nullptr);
    ~LivePageSettingsPage() override;

    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] const std::optional<QString>& selectedId() const { return m_selectedId; }
    void selectConfig(const QString& id);
    [[nodiscard]] int currentTab() const;
    void setCurrentTab(int index);
    // The rows being edited, as typed.
    [[nodiscard]] QList<QPair<QString, QString>> envRows() const;

    QCoro::Task<void> loadSettings();
    void addEnvVar();
    void removeEnvVar(int index);
    QCoro::Task<void> saveSettings();

    // The variables Save stores: keys and values trimmed, blank keys dropped, a repeated key in the
    // place of its first row with the value of its last.
    [[nodiscard]] static Json buildVariables(const QList<QPair<QString, QString>>& rows);

Q_SIGNALS:
    void settingsLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct EnvVarItem {
        QLineEdit* key;
        QLineEdit* value;
        QWidget* card;
    };

    void rebuildConfigList();
    void rebuildEnvVarItems();
    void appendRow(const QString& key, const QString& value);
    void refreshEnvEmpty();
    void refreshSaving();

    AppStores& m_stores;
    Json m_apiConfigs = Json::array();
    std::optional<QString> m_selectedId;
    bool m_loading = true;
    bool m_saving = false;
    Json m_loadedVariables = Json::object();
    QList<EnvVarItem> m_rows;

    QToolButton* m_saveButton;
    QProgressBar* m_savingBar;
    QTabBar* m_tabs;
    QStackedWidget* m_body;
    QVBoxLayout* m_configRows;
    QVBoxLayout* m_envRows;
    QWidget* m_envEmpty;
};

}  // namespace vorel
