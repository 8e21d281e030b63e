// Ctrl+Q closes the application's window from any page, as its close button does.
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "support/core_fixture.h"

#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

using namespace vorel;

namespace {
class QuitKeyTest : public test::CoreTest {};
}  // namespace

TEST_F(QuitKeyTest, CtrlQClosesTheWindow) {
    auto wm = std::make_shared<test::FakeWindowManager>();
    // Registered before start-up runs, because the test later takes the application's widget from
    // this same fake.
    pluginRegistry().add<WindowManager>(wm);
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);  // no consent question over the window
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    auto* app = qobject_cast<MyApp*>(wm->content());
    ASSERT_NE(app, nullptr);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    // Being exposed does not make a window active, and Qt matches a window-level shortcut only in
    // the active window, so the key press waits for both.
    app->window()->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == app->window(); }));
    auto* shortcut = app->findChild<QShortcut*>(QStringLiteral("quitShortcut"));
    ASSERT_NE(shortcut, nullptr);
    // When two enabled shortcuts match the same keys, Qt emits activatedAmbiguously instead of
    // activated, so both signals are counted.
    QSignalSpy activated(shortcut, &QShortcut::activated);
    QSignalSpy ambiguous(shortcut, &QShortcut::activatedAmbiguously);
    // With no focused widget the key goes to the application's widget itself, as keyClick needs a
    // non-null target.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : app, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(ambiguous.count(), 0) << "no other shortcut claims the keys";
    EXPECT_TRUE(test::waitUntil([&] { return !app->window()->isVisible(); }));
}
