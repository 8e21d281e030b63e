#pragma once

#include "core/ui/app_theme.h"
#include "platform/file_selector.h"
#include "platform/plugin_registry.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "support/roles_fixture.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QDialog>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace vorel::test {

// Answers the open dialog with the file a test chose.
class FakeFileSelector : public FileSelector {
public:
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList filters, QString) override {
        lastFilters = filters;
        std::optional<QString> chosen = next;
        co_return chosen;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QStringList, QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory(QString, QString) override { co_return std::nullopt; }
    std::optional<QString> next;
    QStringList lastFilters;
};

// The world, its navigator in a window, toasts, and a file dialog for the prompt pages.
class PromptPagesTest : public RolesTest {
protected:
    void SetUp() override {
        RolesTest::SetUp();
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
        selector = std::make_shared<FakeFileSelector>();
        pluginRegistry().add<FileSelector>(selector);
    }

    void TearDown() override {
        // What the test started (a store still running, its toast) ends before its world goes and
        // never reaches the next test; a question it left open is answered first.
        for (auto* dialog : window->findChildren<QDialog*>())
            if (dialog->isVisible()) dialog->reject();
        EXPECT_TRUE(waitForDetachedWork()) << detachedWorkRunning() << " detached coroutines still running";
        qApp->setStyleSheet(QString());
        RolesTest::TearDown();
    }

    PromptStore& prompts() { return env->stores().prompts(); }
    void seed(const char* json) { ASSERT_TRUE(test::storeInjectedPrompts(prompts(), Json::parse(json))); }
    QString toast() { return ToastUtils::rememberedText().value_or(QString()); }

    // A picture of the window under $VOREL_SHOTS (when set), for a person to look at; a dialog,
    // a window of its own, is drawn centred over the dimmed page.
    void shoot(const QString& name, QWidget* dialog = nullptr) {
        const QString dir = qEnvironmentVariable("VOREL_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        waitForShown(window.get());
        QPixmap picture = window->grab();
        if (dialog) {
            QPainter p(&picture);
            p.fillRect(picture.rect(), QColor(0, 0, 0, 120));
            const QPixmap top = dialog->grab();
            p.drawPixmap((picture.width() - top.width()) / 2, (picture.height() - top.height()) / 2, top);
        }
        picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // A mouse event sent straight to `target` (filters first, as the window system delivers it).
    static void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    static void drag(QWidget* target, QPoint from, QPoint to) {
        mouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
        const int steps = 6;
        for (int i = 1; i <= steps; ++i)
            mouse(target, QEvent::MouseMove, from + (to - from) * i / steps, Qt::LeftButton);
        mouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    std::shared_ptr<FakeFileSelector> selector;
};

}  // namespace vorel::test
