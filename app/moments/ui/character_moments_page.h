#pragma once

#include "core/json.h"
#include "core/ui/web_picture_loader.h"
#include "moments/ui/moments_feed_actions.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace vorel {

class ElidedLabel;

class BusySpinner;
class MomentsFeedList;
class MomentsPageController;
class MomentsServices;

// The moments feed of one role as a full page: a transparent bar over the top of the feed (back,
// the title, the screenshot share and a menu with the settings, the header picture and the thinking
// log) and the feed itself. Every operation goes through the role's MomentsPageController; the page
// draws what it delivers. When the header picture changes, the role as the page now knows it is
// handed to `onRoleConfigUpdated`, which stores it.
class VOREL_EXPORT CharacterMomentsPage final : public QWidget, public MomentsFeedActions {
    Q_OBJECT
public:
    // The placeholder picture service behind a role without a header picture.
    static constexpr const char* kPlaceholderBase = "https://picsum.photos/";

    struct Wiring {
        QString placeholderBase = QString::fromLatin1(kPlaceholderBase);
        // Configured endpoints whose pictures may be local (the picture search service's own is
        // always among them).
        QList<QUrl> trustedPictureOrigins;
    };

    CharacterMomentsPage(MomentsServices& services, Json roleConfig,
                         std::function<void(const Json&)> onRoleConfigUpdated, QWidget* parent = nullptr);
    CharacterMomentsPage(MomentsServices& services, Json roleConfig,
                         std::function<void(const Json&)> onRoleConfigUpdated, Wiring wiring,
                         QWidget* parent = nullptr);
    ~CharacterMomentsPage() override;

    [[nodiscard]] MomentsPageController& controller() const { return *m_controller; }
    [[nodiscard]] MomentsFeedList* feed() const { return m_feed; }
    [[nodiscard]] ElidedLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* shareButton() const { return m_share; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menu; }
    [[nodiscard]] bool isSharing() const { return m_isSharing; }
    [[nodiscard]] const WebPictureLoader::Options& pictureOptions() const { return m_pictures; }

    // The page's operations (the controls call them; the menu's entries by their values).
    [[nodiscard]] QCoro::Task<void> shareScreenshot();
    [[nodiscard]] QCoro::Task<bool> confirmDeleteMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> editMoment(QString momentId);
    [[nodiscard]] QCoro::Task<void> showCommentActions(QString momentId, int index, Json comment);
    [[nodiscard]] QCoro::Task<void> showImageGallery(QStringList images, int index, QString momentId);
    [[nodiscard]] QCoro::Task<void> showImageEditDialog(QString momentId, QStringList images);
    [[nodiscard]] QCoro::Task<void> showHeaderImageEditDialog();
    [[nodiscard]] QCoro::Task<void> showMomentsSettings();
    void showThinkingLog();
    void runMenuEntry(const QString& value);
    // The feed's visible part as a picture at `ratio` device pixels per logical pixel.
    [[nodiscard]] QImage captureFeed(double ratio) const;
    // "vorel_moments_" + the role's name made safe + "_" + milliseconds + ".png" in the temporary
    // folder.
    [[nodiscard]] QString screenshotPath(qint64 msecs) const;

    // MomentsFeedActions
    void generateNewMoments() override;
    void loadMoreMoments() override;
    void toggleLike(const QString& momentId) override;
    void toggleCommentInput(const QString& momentId) override;
    void cancelComment(const QString& momentId) override;
    void submitComment(const QString& momentId) override;
    void commentTextEdited(const QString& momentId, const QString& text) override;
    void openGallery(const QStringList& images, int index, const QString& momentId) override;
    void openCommentActions(const QString& momentId, int index, const Json& comment) override;
    void swipedToEnd(const QString& momentId) override;
    void swipedToStart(const QString& momentId) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBar();
    void updateBar();
    // The bar is solid while moments lie beneath it, shaded over the header picture.
    void updateBarShade();
    [[nodiscard]] QString roleName() const;
    [[nodiscard]] QCoro::Task<void> showMenu();

    MomentsServices& m_services;
    std::function<void(const Json&)> m_onRoleConfigUpdated;
    Wiring m_wiring;
    WebPictureLoader::Options m_pictures;
    MomentsPageController* m_controller;
    MomentsFeedList* m_feed = nullptr;
    QWidget* m_bar = nullptr;
    QToolButton* m_back = nullptr;
    ElidedLabel* m_title = nullptr;
    QToolButton* m_share = nullptr;
    BusySpinner* m_shareSpinner = nullptr;
    QToolButton* m_menu = nullptr;
    bool m_isSharing = false;
};

}  // namespace vorel
