#pragma once

#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "shell/app_context.h"
#include "storage/path_utils.h"
#include "story/story_fixture.h"
#include "story/story_session_registry.h"
#include "story/ui/story_wiring.h"
#include "support/core_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <memory>

namespace vorel::test {

// A story world plus the application's navigator in a window the size of the app's, so pages are
// pushed and dialogs shown as in the application. Saves pictures of what a test shows when
// VOREL_SCREENSHOT_DIR names a folder.
class StoryScreensTest : public StoryTest {
protected:
    void SetUp() override {
        StoryTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        window = std::make_unique<QWidget>();
        window->resize(420, 860);
        nav = new AppNavigator(window.get());
        nav->resize(window->size());
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("home"); });
        nav->pushNamed(QStringLiteral("/"));
        window->show();
    }
    void TearDown() override {
        window.reset();
        settle();
        PathUtils::reset();
        StoryTest::TearDown();
    }

    StoryWiring wiring() { return {env->chat().stores, &env->context().storySessions()}; }

    void shot(const QString& name, QWidget* widget = nullptr) {
        const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        settle();
        waitForLaidOut(widget ? widget : window.get());
        QWidget* target = widget ? widget : window.get();
        QPixmap picture = target->grab();
        // Open dialogs and menus are windows of their own: drawn over the page where they stand.
        if (!widget) {
            QPainter p(&picture);
            p.fillRect(picture.rect(), QColor(0, 0, 0, 0));
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != target && top->isVisible() && (qobject_cast<QDialog*>(top) || qobject_cast<QMenu*>(top))) {
                    p.fillRect(picture.rect(), QColor(0, 0, 0, 110));
                    p.drawPixmap(target->mapFromGlobal(top->geometry().topLeft()), top->grab());
                }
        }
        picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The first visible widget of that type over the window, once it shows.
    template <typename T>
    T* waitForVisible(const QString& objectName = {}, int timeoutMs = kEventWaitMs) {
        T* found = nullptr;
        waitUntil(
            [&] {
                for (T* w : window->findChildren<T*>(objectName))
                    if (w->isVisible()) {
                        found = w;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }

    // A horizontal mouse drag across the widget, as a finger swipe is made on the desktop.
    static void swipe(QWidget* w, int dx) {
        const QPoint start(w->width() / 2, std::min(w->height() / 2, 30));
        const auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 6; ++i)
            send(QEvent::MouseMove, start + QPoint(dx * i / 6, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    }

    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }

    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;
};

}  // namespace vorel::test
