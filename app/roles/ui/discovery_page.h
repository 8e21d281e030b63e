#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "roles/catalogue_card.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vorel {

class AppStores;
class CardGridModel;
class CardTileDelegate;
class CoverCache;
class PreferenceValueStore;

// The Discovery tab: the cards of every catalogue source, fetched one source after another and
// merged by id, as a grid under four gender tabs with a name search. A tile opens the card's
// detail page; what it hands back (a role or stories to import) goes to the home screen.
class VOREL_EXPORT DiscoveryPage final : public QWidget {
    Q_OBJECT
public:
    // What the page reaches in screens above it (the composition root fills them in).
    struct Wiring {
        // The home screen's import of an {"type", "data"} request.
        std::function<void(const Json& request)> handleImport;
        // The in-app browser; without it the browser button is not shown.
        std::function<void()> openBrowser;
    };

    DiscoveryPage(AppStores& stores, Wiring wiring, QWidget* parent = nullptr);
    ~DiscoveryPage() override;

    // Reads the sources anew, empties the grid and fetches every source in order. A refresh started
    // while another runs supersedes it: only the newest one's cards land.
    QCoro::Task<void> fetchCharactersFromAllApis();
    // The positions of the cards shown under a tab with the current query.
    [[nodiscard]] QList<int> getFilteredCharacters(int tabIndex) const;
    [[nodiscard]] const catalogue::CardList& cards() const { return m_cards; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] std::optional<QString> errorText() const { return m_error; }
    void setSearchQuery(const QString& query);
    // Opens the detail page of a listed card and hands on what it returns.
    QCoro::Task<void> openCard(int position);

    [[nodiscard]] static bool listsEqual(const QStringList& a, const QStringList& b);
    // How many tiles stand side by side at the page's width.
    [[nodiscard]] int columnCount() const;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildGenderTabs();
    void setSearchOpen(bool open);
    void showState();
    void refilter();
    void layoutGrid();
    void startRefresh();
    void openSourcesPage();
    void retranslate();

    AppStores& m_stores;
    PreferenceValueStore& m_prefs;
    Wiring m_wiring;
    catalogue::CardList m_cards;
    Json m_sources = Json::array();
    QStringList m_genderLabels;
    bool m_loading = false;
    bool m_noCatalogue = false;
    std::optional<QString> m_error;
    bool m_searchOpen = false;
    QString m_query;
    int m_currentIndex = 0;
    int m_sourceCount = 0;
    quint64 m_generation = 0;

    QWidget* m_searchRow;
    QLineEdit* m_searchField;
    QTabBar* m_tabs;
    QToolButton* m_searchButton;
    QToolButton* m_refreshButton;
    QToolButton* m_browserButton;
    QStackedWidget* m_states;
    QLabel* m_loadingText;
    QLabel* m_loadedText;
    QLabel* m_errorLabel;
    QLabel* m_emptyText;
    QPushButton* m_emptyButton;
    QList<QPushButton*> m_reloadButtons;
    QListView* m_grid;
    CoverCache* m_covers;
    CardGridModel* m_model;
    CardTileDelegate* m_delegate;
};

}  // namespace vorel
