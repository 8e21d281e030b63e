#pragma once

#include "livepage/live_page_config.h"
#include "livepage/live_page_manager.h"
#include "platform/vorel_export.h"
#include "storage/storage_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

// The management page of LivePages: every stored page as a card (most recently updated first),
// leading to the editor (tap, swipe towards the start, "Edit"), the typed-word delete (swipe
// towards the end, "Delete"), the import of an export file and the LivePage settings. A wheel
// turned up at the top of the list, or F5, reloads it.
class VOREL_EXPORT LivePageListPage final : public QWidget {
    Q_OBJECT
public:
    explicit LivePageListPage(StorageService storage, QWidget* parent = nullptr);
    ~LivePageListPage() override;

    [[nodiscard]] const QList<LivePageConfig>& livePages() const { return m_livePages; }
    [[nodiscard]] bool isLoading() const { return m_loading; }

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
    // Shows `page` above this one and reloads when it closes with true.
    QCoro::Task<void> showThenReload(QWidget* page);

    StorageService m_storage;
    LivePageManager m_manager;
    QList<LivePageConfig> m_livePages;
    bool m_loading = true;
    quint64 m_loads = 0;

    QToolButton* m_menuButton;
    QStackedWidget* m_body;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rows;
};

}  // namespace vorel
