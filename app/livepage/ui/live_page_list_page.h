#pragma once

#include "core/ui/list_follower.h"
#include "livepage/live_page_config.h"
#include "livepage/live_page_manager.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class AppStores;
class LivePageStore;

// The management page of LivePages: every stored page as a card (most recently updated first),
// leading to the editor (tap, swipe towards the start, "Edit"), the typed-word delete (swipe
// towards the end, "Delete"), the import of an export file and the LivePage settings. The cards
// follow the LivePage store: a page written anywhere shows without a reload. A wheel turned up at
// the top of the list, or F5, reads the whole list again.
class VOREL_EXPORT LivePageListPage final : public QWidget {
    Q_OBJECT
public:
    explicit LivePageListPage(std::shared_ptr<AppStores> stores, QWidget* parent = nullptr);
    ~LivePageListPage() override;

    [[nodiscard]] QList<LivePageConfig> livePages() const;
    [[nodiscard]] bool isLoading() const { return m_refreshing; }

    // The user's actions, as the page's controls run them.
    QCoro::Task<void> loadLivePages();
    QCoro::Task<void> navigateToCreatePage(std::optional<QString> id);
    // Answers whether the card goes away.
    QCoro::Task<bool> deleteLivePage(LivePageConfig page);
    QCoro::Task<void> navigateToApiSettings();
    QCoro::Task<void> importLivePage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] QWidget* buildCard(const LivePageConfig& page);
    QCoro::Task<void> showMenu();
    // Shows `page` above this one until it closes (what it stored reaches the list as notices).
    QCoro::Task<void> showAbove(QWidget* page);
    [[nodiscard]] ListFollower<LivePageConfig>::Rules listRules();
    [[nodiscard]] static QCoro::Task<std::vector<LivePageConfig>> readPages(LivePageStore& store);

    std::shared_ptr<AppStores> m_stores;
    LivePageManager m_manager;
    // The pages as stored, the latest update first.
    ListFollower<LivePageConfig> m_pages;
    bool m_refreshing = false;

    QToolButton* m_menuButton;
    QStackedWidget* m_body;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
};

}  // namespace vorel
