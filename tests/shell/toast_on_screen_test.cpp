// Toasts as a person sees them: the pixels of the whole window after each kind of toast, over the
// home screen and over a page pushed above it.
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/toast_messenger.h"
#include "core/ui/toast_widget.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "support/core_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <functional>

using namespace vorel;

namespace {

class ToastOnScreenTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    }

    MyApp* startApp(QSize size) {
        QCoro::waitFor(Startup::run(env->context(), env->seams()));
        auto* app = qobject_cast<MyApp*>(wm->content());
        if (!app) return nullptr;
        app->resize(size);
        app->show();
        test::waitUntil([&] { return app->isVisible() && wm->visible; });
        ToastUtils::clearSnackBars();
        return app;
    }

    // What the window put on the screen (its flushed backing store), not a fresh render of it.
    static QImage onScreen(QWidget* window) {
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // How many pixels of the toast's text, as the window shows it, are far brighter than the window
    // was there before the toast: zero when anything covers the bar or it was never painted.
    static int textPixelsOnScreen(QWidget* window, const QImage& before, ToastWidget* toast) {
        const QImage after = onScreen(window);
        auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"));
        const QRect area(label->mapTo(window, QPoint(0, 0)), label->size());
        int count = 0;
        for (int y = area.top(); y <= area.bottom() && y < after.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < after.width(); ++x) {
                const QColor now = after.pixelColor(x, y), was = before.pixelColor(x, y);
                if (now.lightness() > 200 && now.lightness() - was.lightness() > 100) ++count;
            }
        return count;
    }

    std::shared_ptr<test::FakeWindowManager> wm;
};

const std::pair<const char*, std::function<void()>> kKinds[] = {
    {"info", [] { ToastUtils::showInfo(QStringLiteral("Settings saved")); }},
    {"short info", [] { ToastUtils::showInfo(QStringLiteral("Copied"), 1000); }},
    {"warning", [] { ToastUtils::showWarning(QStringLiteral("Please select avatar image")); }},
    {"error", [] { ToastUtils::showError(QStringLiteral("Connection refused")); }},
    {"persistent", [] { ToastUtils::showPersistent(QStringLiteral("Translating"), QStringLiteral("Cancel"), {}); }},
};

}  // namespace

TEST_F(ToastOnScreenTest, EveryKindOfToastIsDrawnInTheWindowOverTheHomeTabsAndOverAPage) {
    for (const QSize size : {QSize(400, 800), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        MyApp* app = startApp(size);
        ASSERT_NE(app, nullptr);
        auto* home = qobject_cast<MyHomePage*>(app->navigator()->currentPage());
        ASSERT_NE(home, nullptr);
        QTest::mouseClick(home->tabButton(HomeTabs::Settings), Qt::LeftButton);

        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("appPage"));
        page->setAttribute(Qt::WA_StyledBackground, true);
        for (const bool overPage : {false, true}) {
            SCOPED_TRACE(overPage ? "over a page" : "over the home tabs");
            if (overPage) {
                app->navigator()->push(page, QStringLiteral("/plain"));
                ASSERT_TRUE(test::waitUntil([&] { return page->isVisible(); }));
            }
            for (const auto& [name, show] : kKinds) {
                SCOPED_TRACE(name);
                ToastUtils::clearSnackBars();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
                const QImage before = onScreen(app->window());
                show();
                QPointer<ToastWidget> toast = visibleToast();
                ASSERT_NE(toast, nullptr);
                EXPECT_TRUE(
                    app->window()->rect().contains(QRect(toast->mapTo(app->window(), QPoint(0, 0)), toast->size())))
                    << "the whole bar lies inside the window";
                // On the screen while it lasts, a short one too.
                int drawn = 0;
                test::waitUntil([&] {
                    if (!toast || !toast->isVisible()) return true;
                    drawn = textPixelsOnScreen(app->window(), before, toast);
                    return drawn > 20;
                });
                EXPECT_GT(drawn, 20);
            }
        }
        ToastUtils::clearSnackBars();
    }
}

// A window that showed a web page is composed on the GPU from then on, and a child painted over it may
// never reach the screen there: each bar is then a window of its own, drawn, inside the window's area,
// following it when it moves and gone when it hides.
TEST_F(ToastOnScreenTest, OverAWindowComposedOnTheGpuEachBarIsDrawnAsAWindowOfItsOwn) {
    QWidget window;
    window.resize(400, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.windowHandle()->setSurfaceType(QSurface::OpenGLSurface);  // what a web view switches it to
    ToastUtils::setPresenter(new ToastMessenger(&window));

    for (const auto& [name, show] : kKinds) {
        SCOPED_TRACE(name);
        show();
        QPointer<ToastWidget> toast = visibleToast();
        ASSERT_NE(toast, nullptr);
        ASSERT_TRUE(toast->isWindow());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(toast));
        EXPECT_TRUE(QRect(window.mapToGlobal(QPoint(0, 0)), window.size()).contains(toast->geometry()));
        auto* label = toast->findChild<QLabel*>(QStringLiteral("toastText"));
        int drawn = 0;
        test::waitUntil([&] {
            if (!toast) return true;
            const QImage shot = toast->screen()->grabWindow(toast->winId()).toImage();
            const QRect area(label->mapTo(toast, QPoint(0, 0)), label->size());
            drawn = 0;
            for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
                for (int x = area.left(); x <= area.right() && x < shot.width(); ++x)
                    if (shot.pixelColor(x, y).lightness() > 200) ++drawn;
            return drawn > 20;
        });
        EXPECT_GT(drawn, 20);
    }

    const QPoint before = visibleToast()->pos();
    window.move(window.pos() + QPoint(40, 30));
    EXPECT_TRUE(test::waitUntil([&] { return visibleToast() && visibleToast()->pos() == before + QPoint(40, 30); }));
    window.hide();
    EXPECT_TRUE(test::waitUntil([&] { return visibleToast() == nullptr; }));
}
