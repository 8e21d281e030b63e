#pragma once

#include "core/ui/web_picture_loader.h"
#include "moments/image_search_client.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vorel {

class AppNavigator;
class BackgroundImage;

// A page that lets the person pick one picture address: typed in (with a preview), or, when the
// picture search is switched on and has an access key, found through the photo search service a
// page of 20 at a time. The chosen address is the page's result when it closes; the back arrow
// closes it without one. When searches overlap, only the newest one's answer is shown.
class VOREL_EXPORT ImageSelectorDialog final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        std::optional<QString> currentImageUrl;
        bool enableImageGeneration = false;
        QString unsplashAccessKey;
        double aspectRatio = 1.0;  // width over height of a result tile
        QString urlInputHint;
        QString urlInputLabel;
        QString confirmText;
        QString helpText;
        // Where result tiles load their pictures from (the search service's own origin may be local).
        WebPictureLoader::Options pictures;
    };
    static constexpr int kPerPage = 20;

    ImageSelectorDialog(std::shared_ptr<ImageSearchClient> client, Inputs inputs, QWidget* parent = nullptr);

    // Pushes the page and waits until it closes; the chosen address, if any.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> show(AppNavigator* navigator,
                                                                  std::shared_ptr<ImageSearchClient> client,
                                                                  Inputs inputs);

    [[nodiscard]] bool supportsSearch() const;
    [[nodiscard]] int tabLength() const { return supportsSearch() ? 2 : 1; }
    [[nodiscard]] int columnCount() const { return m_inputs.aspectRatio > 1.2 ? 2 : 3; }

    // Searches `query` (as typed) at `page`.
    [[nodiscard]] QCoro::Task<void> searchImages(QString query, int page);
    // The page-jump dialog's answer: a page number, checked against the last answer.
    void jumpToPage(const QString& text);
    [[nodiscard]] QCoro::Task<void> showPageJumpDialog();

    // What the page shows, for the screen and its tests.
    [[nodiscard]] QTabBar* tabBar() const { return m_tabs; }
    [[nodiscard]] QLineEdit* urlField() const { return m_url; }
    [[nodiscard]] QPushButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] BackgroundImage* preview() const { return m_preview; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const QList<ImageSearchClient::Hit>& results() const { return m_results; }
    [[nodiscard]] int currentPage() const { return m_currentPage; }
    [[nodiscard]] int totalPages() const { return m_totalPages; }
    [[nodiscard]] int totalResults() const { return m_totalResults; }
    [[nodiscard]] QString lastQuery() const { return m_lastQuery; }
    [[nodiscard]] QWidget* resultsArea() const { return m_resultsArea; }

private:
    QWidget* buildUrlTab();
    QWidget* buildSearchTab();
    void updateUrlTab();
    void renderResults();
    QWidget* buildResultsGrid(QWidget* parent);
    QWidget* buildPagination(QWidget* parent);
    void clearSearch();
    void choose(const QString& address);

    std::shared_ptr<ImageSearchClient> m_client;
    Inputs m_inputs;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_body = nullptr;
    QLineEdit* m_url = nullptr;
    QWidget* m_previewBox = nullptr;
    BackgroundImage* m_preview = nullptr;
    QPushButton* m_confirm = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_resultsArea = nullptr;
    QList<ImageSearchClient::Hit> m_results;
    bool m_isSearching = false;
    QString m_errorMessage;
    int m_currentPage = 1;
    int m_totalPages = 0;
    int m_totalResults = 0;
    QString m_lastQuery;
    quint64 m_requestSerial = 0;
};

// The page-jump question of the selector: a page number, the total below it, Cancel and Jump.
class VOREL_EXPORT PageJumpDialog final : public QDialog {
    Q_OBJECT
public:
    PageJumpDialog(int currentPage, int totalPages, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* field() const { return m_field; }

private:
    QLineEdit* m_field;
};

}  // namespace vorel
