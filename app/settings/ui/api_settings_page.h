#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "platform/vorel_export.h"
#include "settings/api_config_deck.h"
#include "storage/stores/api_config_store.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QCheckBox;

namespace vorel {

class ApiConfigStore;
class AppRoutes;
class PreferenceValueStore;
class RoleStore;

// The Settings tab: interface language, theme colour, the deck of API configurations (one active),
// the always-on-top switch and the tiles to the other settings pages. Every change is written at
// once. The deck follows the configuration store's notices, so a configuration written elsewhere
// (another page, an import, a restore) shows without a reload.
class VOREL_EXPORT ApiSettingsPage final : public QWidget {
    Q_OBJECT
public:
    // Opens the configuration editor on `config` (nothing: a new configuration) and completes when
    // it closes, with the configuration last saved in it or nothing. `onDuplicate` receives a
    // duplicate the editor has stored when the user switches to it.
    using ApiConfigEditorOpener = std::function<QCoro::Task<std::optional<Json>>(
        QWidget* context, std::optional<Json> config, std::function<void(Json)> onDuplicate)>;
    // What leads out of the page (the composition root fills it in): the configuration editor
    // (without it adding and editing do nothing) and where a new message page size goes so that
    // open chats load with it.
    struct Wiring {
        ApiConfigEditorOpener editorOpener;
        std::function<void(qint64)> pageSizeChanged;
        // The world's routes: a tile shows only when its page has a route (none: the routes of the
        // navigator the page is on when it is built).
        const AppRoutes* routes = nullptr;
    };

    // The configurations it lists, the masks of its active-mask chip, and the chat defaults and lab
    // switch of its tiles.
    ApiSettingsPage(ApiConfigStore& apiConfigs, RoleStore& roles, PreferenceValueStore& preferences, Wiring wiring,
                    QWidget* parent = nullptr);
    ~ApiSettingsPage() override;

    [[nodiscard]] QCoro::Task<void> refreshApiConfigs();
    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    [[nodiscard]] const ApiConfigDeck& deck() const { return m_deck; }
    [[nodiscard]] bool isDeckExpanded() const { return m_expanded; }

    // The user's actions, as the widgets run them.
    void tapCard(int filteredPosition);
    void activateConfig(int index);
    [[nodiscard]] QCoro::Task<void> deleteConfig(int index);
    [[nodiscard]] QCoro::Task<void> handleAddConfig();
    [[nodiscard]] QCoro::Task<void> handleEditConfig(int index);
    void setSearchMode(bool on);
    void setSearchText(const QString& text);
    [[nodiscard]] QCoro::Task<void> pickThemeColor(QColor color);
    [[nodiscard]] QCoro::Task<void> openThemeColorDialog();

    // Waits for the writes of the configuration list the page's actions started (tests and shut-down).
    [[nodiscard]] QCoro::Task<void> settleWrites();

private:
    QCoro::Task<void> initStorageService();
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    [[nodiscard]] static QCoro::Task<ListFollower<Json>::Stored> readConfigsById(ApiConfigStore& store,
                                                                                 std::vector<QString> ids);
    // One of the deck's rules, shown at once and stored as an edit of the stored list.
    void applyDeckRule(const ApiConfigStore::ListEdit& rule);
    QCoro::Task<void> storeRule(ApiConfigStore::ListEdit rule);
    void handleDuplicate(Json duplicate);
    void finishEditor(std::optional<Json> saved, bool added);
    QCoro::Task<void> applyCustomThemeColor(QColor color);
    void rebuild();
    void rebuildSwatches();
    void rebuildDeck();
    QWidget* buildCard(int listIndex, int position, QWidget* parent);
    QWidget* buildTiles(QWidget* parent);
    QWidget* buildUserGuideTile(QWidget* parent);
    // Opens the guide in the browser, or, where that fails, the shipped guide inside the application.
    QCoro::Task<void> openUserGuide();
    QWidget* buildActiveMaskChip();

    ApiConfigStore& m_apiConfigs;
    RoleStore& m_roles;
    Wiring m_wiring;
    PreferenceValueStore& m_preferences;
    bool m_initialized = false;
    // The configurations as stored; the deck is what the cards show of them.
    ListFollower<Json> m_configs;
    ApiConfigDeck m_deck;
    bool m_searchMode = false;
    QString m_searchText;
    bool m_expanded = false;
    int m_rememberedPosition = 0;
    bool m_advancedExpanded = false;
    bool m_alwaysOnTop = false;
    int m_writes = 0;  // the page's writes not yet stored
    bool m_rebuildQueued = false;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_swatchHolder = nullptr;
    QWidget* m_deckHolder = nullptr;
    QLineEdit* m_searchField = nullptr;
};

// Builds the Settings tab for the home screen.
VOREL_EXPORT QWidget* createSettingsTab(ApiConfigStore& apiConfigs, RoleStore& roles, PreferenceValueStore& preferences,
                                        ApiSettingsPage::Wiring wiring, QWidget* parent = nullptr);

}  // namespace vorel
