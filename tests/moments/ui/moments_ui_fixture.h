/*
 * Builds a small application around the feed for each test and takes it down again. SetUp works
 * from the outside in: the inherited services, the language, paths and theme, then the picture
 * server and the dialog plugins, and last the window with its navigator and routes. A test stores
 * rows with addMoment, using addresses from pictureUrls that the picture server answers, and then
 * calls openFeed, which pushes the page that loads those rows. What the page causes is left in
 * updatedRoles, pictureRequests and saveDialog for the test to check. TearDown removes the window
 * before the services, because the pages in it refer to them.
 */
#pragma once

// The moments screens' world: the feed services over a hand-set clock, the model and photo search
// servers of the moments tests, a picture server over loopback, the application's navigator in a
// window with the moments routes bound to these services, and the recorded toasts.
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/background_image.h"
#include "core/ui/log_lines_viewer.h"
#include "core/ui/zoomable_image_view.h"
#include "moments/moments_fixture.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "moments/moments_page_controller.h"
#include "moments/ui/character_moments_page.h"
#include "moments/ui/moment_row_widget.h"
#include "moments/ui/moments_auto_log_page.h"
#include "moments/ui/moments_feed_list.h"
#include "moments/ui/moments_gallery_page.h"
#include "moments/ui/moments_routes.h"
#include "moments/ui/moments_settings_page.h"
#include "moments/ui/moments_thinking_log_viewer.h"
#include "platform/file_selector.h"
#include "plugins/desktop_share_sheet.h"
#include "storage/path_utils.h"
#include "storage/stores/preference_value_store.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTest>

namespace vorel::test {

// The desktop's save dialog: answers with `next` (nullopt: the person cancelled).
class FakeSaveDialog : public FileSelector {
public:
    // Opening a file and choosing a folder both answer as if the person had cancelled.
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggested, QStringList, QString) override {
        ++calls;
        lastSuggested = suggested;
        // The answer is a copy, so `next` stays set and also serves later calls.
        std::optional<QString> chosen = next;
        co_return chosen;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory(QString, QString) override { co_return std::nullopt; }
    // Unset at first, so a test that wants a file saved has to set it before the save starts.
    std::optional<QString> next;
    QString lastSuggested;
    int calls = 0;
};

// A PNG of `size` in one colour with a darker band, so a person can tell pictures apart.
inline QByteArray pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    // The band starts two thirds down in whole numbers: for a height of 280 it begins at row 186
    // and is 93 rows high.
    p.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height() / 3), color.darker(140));
    // Ends painting here, not at the end of the scope, so the band is finished before the image is
    // encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class MomentsUiTest : public MomentsTest {
protected:
    void SetUp() override {
        MomentsTest::SetUp();
        LanguageScope::use("en");
        QCoro::waitFor(PathUtils::init());
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        pictures.setHandler([this](const LoopbackHttpServer::Request& request) {
            // Counted before the path is looked at, so requests answered with 404 count too.
            ++pictureRequests;
            const QString path = request.path();
            if (path.startsWith(QLatin1String("/missing"))) return LoopbackHttpServer::Response::text("gone", 404);
            static const QColor colours[] = {QColor(0x5c, 0x6b, 0xc0), QColor(0x26, 0xa6, 0x9a),
                                             QColor(0xef, 0x6c, 0x00), QColor(0x8e, 0x24, 0xaa),
                                             QColor(0x43, 0xa0, 0x47)};
            // The remainder lies in 0 to 4, the indexes of `colours`. One path keeps its colour
            // through a run, but two paths may share one.
            const int n = int(qHash(path) % 5);
            LoopbackHttpServer::Response r;
            r.body = pngOf(path.startsWith(QLatin1String("/seed")) ? QSize(400, 280) : QSize(240, 180), colours[n]);
            r.headers = {{"Content-Type", "image/png"}};
            return r;
        });
        saveDialog = std::make_shared<FakeSaveDialog>();
        pluginRegistry().add<FileSelector>(saveDialog);
        // The share sheet gets a bare pointer to the same dialog, so `saveDialog->next` also
        // steers sharing. The fixture's shared_ptr keeps the dialog alive.
        pluginRegistry().add<ShareSheet>(std::make_shared<DesktopShareSheet>(saveDialog.get()));

        window = std::make_unique<QWidget>();
        window->resize(480, 860);
        nav = new AppNavigator(window.get());
        // The window gets no layout here, so the navigator is given its size by hand.
        nav->resize(window->size());
        registerRoutes();
        // Follows registerRoutes, so the table handed over already holds the routes of this test.
        nav->setRoutes(env->routes().table());
        // A page at the bottom of the stack, so the feed pushed later has something beneath it.
        nav->pushNamed(QStringLiteral("/blank"));
        window->show();
    }
    void TearDown() override {
        // Deletes the navigator and its pages while the services they refer to still exist.
        window.reset();
        // The application object outlives the test, so its style sheet must not carry over into
        // the next one.
        qApp->setStyleSheet(QString());
        PathUtils::reset();
        MomentsTest::TearDown();
    }

    // The routes the feed opens, bound to this test's services.
    void registerRoutes() {
        env->routes().add(QStringLiteral("/blank"), [](const QVariant&) -> QWidget* { return new QWidget; });
        // The factory captures the fixture, so `services` is read when the route opens and not
        // when it is registered.
        env->routes().add(QLatin1String(routes::kMomentsSettings), [this](const QVariant& arguments) -> QWidget* {
            return new MomentsSettingsPage(*services, MomentsSettingsPage::argumentsFromVariant(arguments));
        });
        env->routes().add(QLatin1String(routes::kMomentsGallery), [](const QVariant& arguments) -> QWidget* {
            return new MomentsGalleryPage(MomentsGalleryPage::argumentsFromVariant(arguments));
        });
        env->routes().add(QLatin1String(routes::kMomentsThinkingLog),
                       [](const QVariant&) -> QWidget* { return createMomentsThinkingLogViewer(); });
        env->routes().add(QLatin1String(routes::kMomentsAutoLog),
                       [this](const QVariant&) -> QWidget* { return new MomentsAutoLogPage(services->autoLog()); });
    }

    // The feed of `roleJson` pushed on the navigator, its start-up done.
    CharacterMomentsPage* openFeed(Json roleJson = role("r1", "Ann"), bool waitForLoad = true) {
        // The default role is r1, the one addMoment writes for. Moments stored before this call
        // are part of the first load; with `waitForLoad` false the page may still be loading on
        // return.
        CharacterMomentsPage::Wiring wiring;
        // Placeholder addresses start at the loopback picture server, and its origin is listed as
        // a picture origin as well.
        wiring.placeholderBase = pictures.url(QStringLiteral("/"));
        wiring.trustedPictureOrigins << QUrl(pictures.url());
        auto* page = new CharacterMomentsPage(
            *services, std::move(roleJson), [this](const Json& updated) { updatedRoles.push_back(updated); }, wiring);
        nav->push(page, QStringLiteral("/moments/test"));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this function
        // returns a page.
        if (waitForLoad) EXPECT_TRUE(waitUntil([page] { return !page->controller().isLoading(); }));
        page->feed()->layoutRows();
        return page;
    }

    // A stored moment of r1 at `minute` past 09:00 on 9 March 2025.
    void addMoment(const QString& id, const QString& content, const QStringList& images = {},
                   const QStringList& comments = {}, int minute = 0) {
        // Padded to two digits, so minute 5 becomes 09:05. Keep `minute` within 0 to 59.
        const std::string at = toStd(QStringLiteral("2025-03-09T09:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')));
        const std::string momentId = toStd(id);
        // Captures by copy, so the job does not depend on the lifetime of the caller's arguments.
        auto job = [=](DbHandle& db) {
            // The moment, its pictures and its comments go in as one transaction, so no part of
            // them is stored alone.
            db.run(
                "INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                "updated_at, related_chat_records) VALUES (?, 'r1', 'Ann', '', ?, ?, ?, ?, NULL)",
                {momentId, toStd(content), at, at, at});
            for (int i = 0; i < images.size(); ++i)
                db.run("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                       {momentId, toStd(images[i]), std::to_string(i), at});
            for (const QString& comment : comments) {
                // A comment is given as "name:text" and only the first colon separates: "Bob:at
                // 9:30" gives the name "Bob" and the text "at 9:30".
                const QStringList parts = comment.split(u':');
                db.run("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                       {momentId, toStd(parts.value(0)), toStd(parts.mid(1).join(u':')), at});
            }
        };
        sync(stores().database().transaction(std::move(job)));
    }

    // `count` picture addresses on the picture server.
    QStringList pictureUrls(int count, const QString& stem = QStringLiteral("p")) const {
        QStringList out;
        // A count of 3 gives /p0.png, /p1.png and /p2.png. Another stem gives addresses that do
        // not coincide with these.
        for (int i = 0; i < count; ++i) out << pictures.url(QStringLiteral("/%1%2.png").arg(stem).arg(i));
        return out;
    }

    // The first visible widget of that type over the window, once it shows.
    template <typename T>
    T* waitForVisible(const QString& objectName = {}) {
        // Stays null when nothing shows before the wait runs out, so callers check the result.
        // Without a name any T matches. The search covers the descendants of each top-level
        // widget, not that widget itself.
        T* found = nullptr;
        waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                for (T* w : top->findChildren<T*>(objectName))
                    if (w->isVisible()) {
                        found = w;
                        return true;
                    }
            return false;
        });
        return found;
    }
    // The current page as a T, or null when a page of another type is on top, which lets a test
    // wait for a page to arrive.
    template <typename T>
    T* top() const {
        return qobject_cast<T*>(nav->currentPage());
    }

    // A picture of the screen under $VOREL_SHOTS (when set), for a person to look at.
    void shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("VOREL_SHOTS");
        // Without the folder nothing happens, not even the waits below, so a test must not rely on
        // this call to let work finish.
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        // Pictures for a person: what the screen's loads and rebuilds started has landed first.
        waitForDetachedWork();
        waitForShown(window.get());
        // On X11 the whole screen is taken, which includes dialogs in windows of their own.
        // Elsewhere only this window and its children are drawn.
        const bool display = QGuiApplication::platformName() == QLatin1String("xcb");
        const QPixmap shot = display ? QGuiApplication::primaryScreen()->grabWindow(0) : window->grab();
        shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    LoopbackHttpServer pictures;
    int pictureRequests = 0;
    std::shared_ptr<FakeSaveDialog> saveDialog;
    std::unique_ptr<QWidget> window;
    // Owned by `window`, so it is valid only between SetUp and TearDown.
    AppNavigator* nav = nullptr;
    // One entry for each time the page opened by openFeed reports a changed role.
    std::vector<Json> updatedRoles;
    RecordingToasts toasts;
};

}  // namespace vorel::test
