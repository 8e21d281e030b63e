#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorel {

class BusySpinner;
class ChatStore;
class MessageManager;
class MessageManagerRegistry;
class PageAppBar;
class RoleStore;
class ScrollEndGlide;

// The share preview of one chat: its messages a page at a time (newest page first) on a tiled
// texture between a header (the role's avatar and a title) and a footer (the logo and an AI
// notice), with a mark per message. The marked messages (at most 100) are shared as one long
// picture, or the marked or all messages as text. The page reads the chat through the chat's
// shared message window, so its paging shows in the chat page too; it stores nothing.
class VOREL_EXPORT ScreenshotPreviewPage final : public QWidget {
    Q_OBJECT
public:
    struct Args {
        QString chatId;
        std::optional<QString> roleId;
        int pageSize = 100;
        double fontSize = 16;
        // The chat's display colours with their "use_custom_" flags, as the chat record keys them;
        // a colour left out is taken from the record when the page starts.
        Json display = Json::object();
        [[nodiscard]] static Args fromRoute(const QVariant& arguments);
    };

    static constexpr int kMaxMarks = 100;
    static constexpr int kTextureCount = 14;
    // The picture is rendered at three physical pixels per logical pixel.
    static constexpr double kCaptureScale = 3.0;

    ScreenshotPreviewPage(MessageManagerRegistry& messages, ChatStore& chats, RoleStore& roles, Args args,
                          QWidget* parent = nullptr);
    ~ScreenshotPreviewPage() override;

    [[nodiscard]] const Json& displayMessages() const { return m_displayMessages; }
    [[nodiscard]] const std::vector<bool>& selectedMessages() const { return m_selected; }
    [[nodiscard]] int markedCount() const;
    [[nodiscard]] int currentPage() const { return m_currentPage; }
    [[nodiscard]] int maxPage() const { return m_maxPage; }
    [[nodiscard]] qint64 totalMessageCount() const { return m_totalMessageCount; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isSharing() const { return m_isSharing; }
    [[nodiscard]] bool isCapturing() const { return m_isCapturing; }
    [[nodiscard]] int backgroundIndex() const { return m_backgroundIndex; }
    [[nodiscard]] QString roleName() const { return m_roleName; }
    [[nodiscard]] QString roleAvatar() const { return m_roleAvatar; }
    [[nodiscard]] QString userName() const { return m_userName; }
    [[nodiscard]] const Json& display() const { return m_display; }

    // What the screen shows, for the tests that read it.
    [[nodiscard]] QWidget* captureRegion() const { return m_region; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    [[nodiscard]] QLabel* selectionLine() const { return m_selectionLine; }
    [[nodiscard]] QLabel* pageLabel() const { return m_pageLabel; }
    [[nodiscard]] QToolButton* newerButton() const { return m_newer; }
    [[nodiscard]] QToolButton* olderButton() const { return m_older; }
    [[nodiscard]] QToolButton* shareButton() const { return m_share; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menu; }
    [[nodiscard]] QWidget* pagination() const { return m_pagination; }
    [[nodiscard]] QLabel* headerTitle() const { return m_headerTitle; }
    // The row of the shown message at `index`, or null; its mark is the row's "markButton" child.
    [[nodiscard]] QWidget* messageRow(int index) const;
    // The file the last image share wrote, or "".
    [[nodiscard]] QString lastScreenshotPath() const { return m_lastScreenshotPath; }

    [[nodiscard]] QCoro::Task<void> loadPage(int index);
    [[nodiscard]] QCoro::Task<void> loadNextPage();
    [[nodiscard]] QCoro::Task<void> loadPreviousPage();
    // The mark rule: marking the 101st message is refused with a warning; unmarking always works.
    // Answers whether the mark changed.
    bool setMarked(int index, bool marked);
    void selectAllMessages();
    void deselectAllMessages();
    void switchToNextBackground();

    // Part of the image and text shares (screenshot_preview_share.cpp).
    [[nodiscard]] QCoro::Task<void> takeScreenshot();
    [[nodiscard]] QCoro::Task<void> showTextShareDialog();
    [[nodiscard]] QCoro::Task<void> shareAsText(bool selectedOnly);
    // Renders the capture region, as it is now, into a PNG at `path`, strip by strip: each strip is
    // rendered here and written on a worker while the next one renders, and the event loop runs
    // between strips. Answers "" when it worked, kNothingCaptured when the capture gave nothing,
    // else why writing failed.
    [[nodiscard]] QCoro::Task<QString> renderRegionTo(QString path);
    static inline const QString kNothingCaptured = QStringLiteral("nothing captured");

signals:
    // A page load or a share ended (for views and tests that wait on the page).
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QCoro::Task<void> initServices();
    [[nodiscard]] QCoro::Task<void> loadChatConfig();
    void loadRoleConfig();
    void extractRoleName();
    [[nodiscard]] QCoro::Task<Json> fetchBlock(int index);
    void calculateMaxPage();
    void applyState();
    void rebuildMessages();
    void updateSelectionLine();
    void updateMarks();
    void updateHeader();
    void scrollToLatestMessage();
    void placePagination();
    [[nodiscard]] int messageTextWidth() const;
    [[nodiscard]] Json markedMessages() const;
    [[nodiscard]] QCoro::Task<void> chooseMenuEntry();

    std::shared_ptr<MessageManager> m_manager;
    ChatStore& m_chats;
    RoleStore& m_roles;
    Args m_args;
    Json m_display;

    Json m_displayMessages = Json::array();
    std::vector<bool> m_selected;
    int m_currentPage = 0;
    int m_maxPage = 0;
    qint64 m_totalMessageCount = 0;
    std::optional<qint64> m_oldestMessageId;
    bool m_isLoading = true;
    bool m_isSharing = false;
    bool m_isCapturing = false;
    int m_backgroundIndex = 1;
    QString m_roleName = QStringLiteral("AI");
    QString m_roleAvatar;
    QString m_userName;
    QString m_lastScreenshotPath;
    int m_textWidth = 0;

    PageAppBar* m_bar = nullptr;
    QToolButton* m_menu = nullptr;
    QToolButton* m_share = nullptr;
    QStackedWidget* m_body = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_region = nullptr;
    QWidget* m_avatarSlot = nullptr;
    QLabel* m_headerTitle = nullptr;
    QVBoxLayout* m_messageRows = nullptr;
    QWidget* m_selectionRow = nullptr;
    QLabel* m_selectionLine = nullptr;
    BusySpinner* m_sharingSpinner = nullptr;
    QWidget* m_pagination = nullptr;
    QToolButton* m_newer = nullptr;
    QToolButton* m_older = nullptr;
    QLabel* m_pageLabel = nullptr;
    ScrollEndGlide* m_glide = nullptr;
    std::vector<QPointer<QWidget>> m_rows;
};

}  // namespace vorel
