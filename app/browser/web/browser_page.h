#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class AppStores;
class BrowserDownloader;
class BrowserEntryStore;
class BrowserWebView;

// The in-app browser where the person looks for pictures and character cards. Two faces: the home
// page (address box, bookmarks, recent visits) and the browsing screen (the web view under a bar
// that slides away while the person scrolls down). Cards found on the web open in the role editor
// and land in the role library; pictures go to the image-to-card page; other downloads are saved
// in the Downloads folder.
class VOREL_EXPORT BrowserPage final : public QWidget {
    Q_OBJECT
public:
    explicit BrowserPage(AppStores& stores, QWidget* parent = nullptr);
    ~BrowserPage() override;

    QCoro::Task<void> loadUrl(QString input);
    void goHome();
    // The back request of the browsing screen: a step back in the web view, else home.
    void onWillPop();
    void toggleDesktopMode();
    void addBookmark();
    void setAppBarVisible(bool visible);

    // `allowed`: the person started it, or mayDownload() already said yes.
    QCoro::Task<void> handleDownloadRequest(QUrl url, QString mimeType, bool allowed = false);
    QCoro::Task<void> processDownloadedData(QByteArray bytes, QString name, QString type);
    QCoro::Task<void> navigateToImageToCard(QString imageUrl);
    QCoro::Task<void> showImageDialog(QString imageUrl);
    QCoro::Task<void> openBookmarkManager();
    QCoro::Task<void> openHistoryManager();

    // The page script that gathers the text around the picture at `imageUrl` (null without one).
    [[nodiscard]] static QString imageContextScript(const QString& imageUrl);

    [[nodiscard]] bool isShowingWebView() const { return m_showWebView; }
    [[nodiscard]] bool isDesktopMode() const { return m_desktopMode; }
    [[nodiscard]] bool isAppBarVisible() const { return m_appBarVisible; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] QString currentUrl() const { return m_currentUrl; }
    [[nodiscard]] QString currentTitle() const { return m_currentTitle; }
    [[nodiscard]] const Json& bookmarks() const { return m_bookmarks; }
    [[nodiscard]] const Json& history() const { return m_history; }
    [[nodiscard]] BrowserWebView* webView() const;
    [[nodiscard]] QLineEdit* addressBox() const { return m_address; }
    // Where downloads are saved.
    [[nodiscard]] QString downloadsFolder() const;

signals:
    // A load-end sequence has run all its scripts.
    void pageScriptsApplied(const QUrl& url);
    // A download or handed-over file has been handled (saved, imported, declined or failed).
    void downloadHandled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHomePage();
    QWidget* buildBrowsingScreen();
    void rebuildHome();
    void ensureWebView();
    void updateNavigationButtons();
    void updateTitleBar();
    void placeAppBar();
    QCoro::Task<void> showMenu();
    void backRequest();
    QCoro::Task<void> runLoadEnd(QUrl url);
    QCoro::Task<void> openRoleConfigWithImportedData(std::optional<QString> imageFile, Json card);
    QString saveBytesToDownloads(const QByteArray& bytes, const QString& name);
    void downloadFailed(const QString& text);
    QCoro::Task<void> openFileNavigation(QUrl url, bool byPerson);
    // Whether a download may start: the first after each action of the person (a click or key in
    // the page, an address loaded) does; before any further one the page starts by itself the
    // person is asked once, and the answer holds until they act again (what the page starts while
    // the question is open is dropped).
    QCoro::Task<bool> mayDownload(QString what);
    void personActed();

    AppStores& m_stores;
    std::unique_ptr<BrowserEntryStore> m_entries;
    BrowserDownloader* m_downloader;

    QString m_currentUrl;
    QString m_currentTitle;
    bool m_showWebView = false;
    bool m_isLoading = false;
    double m_progress = 0;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_appBarVisible = true;
    bool m_desktopMode = false;
    int m_downloadAllowance = 0;
    std::optional<bool> m_downloadDecision;
    bool m_askingDownload = false;
    Json m_bookmarks = Json::array();
    Json m_history = Json::array();

    QStackedLayout* m_faces = nullptr;
    QLineEdit* m_address = nullptr;
    QVBoxLayout* m_homeSections = nullptr;
    QWidget* m_browsing = nullptr;
    QWidget* m_appBar = nullptr;
    QWidget* m_barSpace = nullptr;
    QPropertyAnimation* m_barSlide = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_urlLabel = nullptr;
    QToolButton* m_backButton = nullptr;
    QToolButton* m_forwardButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QVBoxLayout* m_viewHolder = nullptr;
    QPointer<BrowserWebView> m_view;
    QPointer<QToolButton> m_menuButton;
};

}  // namespace vorel
