/*
 * Tests the application's start-up, from stored preferences to the page or error view that ends up
 * in a fake window manager. Each test first prepares the preferences, hooks, plugins or routes,
 * since Startup::run works from them, then runs it and casts the window's content to see which
 * root view it got. Some effects come only after the run has returned, so they are polled for with
 * a wait instead of being checked at once. Tests that start more than once do so in the same
 * environment, which lets them check what one start leaves behind for the next.
 */
#include "shell/startup.h"
#include "core/l10n.h"
#include "core/theme_service.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "core/ui/error_view_widget.h"
#include "platform/path_provider.h"
#include "plugins/json_preference_store.h"
#include "shell/app_context.h"
#include "shell/home/home_tabs.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "shell/my_app.h"
#include "shell/startup_seams.h"
#include "storage/stores/app_stores.h"
#include "support/core_fixture.h"
#include "support/memory_preferences.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace vorel;

namespace {
class StartupTest : public test::CoreTest {
protected:
    // The fake must be registered before a test calls Startup::run, because the tests read the
    // root view and the window's visibility back from it.
    void SetUp() override {
        CoreTest::SetUp();
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
    }
    // The root view goes first, as the window does when the person quits; then what the start-up
    // left running in the background (the search index catching up, the memory index of restored
    // chats) ends with this test's world, not inside the next test's.
    void TearDown() override {
        wm->setContent(nullptr);
        EXPECT_TRUE(test::waitForDetachedWork());
        CoreTest::TearDown();
    }
    std::shared_ptr<test::FakeWindowManager> wm;
};
}  // namespace

// Each hook adds a word to a shared list, so the final list shows both the order and that no hook
// ran twice.
TEST_F(StartupTest, RunsInOrderAndShowsTheHomeRoute) {
    QStringList order;
    env->seams().registerHeadlessTask = [&] { order << "headless"; };
    env->seams().initPortablePaths = [&]() -> QCoro::Task<void> {
        order << "paths";
        co_return;
    };
    env->seams().settleInterruptedRestore = [&]() -> QCoro::Task<void> {
        order << "settle restore";
        co_return;
    };
    env->seams().initFontManager = [&]() -> QCoro::Task<void> {
        // The label depends on the locale at the moment the hook runs, so the expected text also
        // proves that the stored language was applied before the fonts were set up.
        order << (isChineseLocale() ? "fonts after zh localization" : "fonts");
        co_return;
    };
    env->seams().preInitPersistentMemory = [&]() -> QCoro::Task<void> {
        order << "memory";
        co_return;
    };
    env->seams().indexRestoredChats = [&]() -> QCoro::Task<void> {
        order << "restored chats' index";
        co_return;
    };
    env->preferences().setString("selected_locale", "zh");
    env->preferences().setInt("theme_color", 0xFF6750A4LL);

    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    auto* app = qobject_cast<MyApp*>(wm->content());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->navigator()->routeNames(), QStringList{"/"});
    EXPECT_NE(qobject_cast<MyHomePage*>(app->navigator()->currentPage()), nullptr);
    // Code that has only the context or ToastUtils must reach this very window, so both are
    // compared with the objects the root view owns or shows.
    EXPECT_EQ(env->context().navigator(), app->navigator());
    EXPECT_EQ(ToastUtils::presenter(), static_cast<ToastPresenter*>(app->messenger()));
    // Hooks may still be outstanding when the run returns. Waiting for all six entries also keeps
    // the list, a local variable, alive until the last hook has written to it.
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 6 && wm->visible; }));
    EXPECT_EQ(order, (QStringList{"headless", "paths", "settle restore", "fonts after zh localization", "memory",
                                  "restored chats' index"}));
    EXPECT_EQ(wm->listeners.size(), 1u);
    EXPECT_TRUE(ErrorFunnel::hooksInstalled());

    // An uncaught asynchronous error after start-up shows the error toast.
    ErrorFunnel::report("late failure");
    EXPECT_EQ(toastText(visibleToast()), "Application error: late failure");
}

TEST_F(StartupTest, FailureBeforeTheRootViewShowsTheErrorViewAndRetryRecovers) {
    auto prefs = std::make_shared<test::MemoryPreferences>();
    // This test needs stores whose preferences can be made to fail, so it builds its own context
    // and installs the areas into that instead of using the fixture's.
    AppContext context(std::make_shared<AppStores>(prefs, nullptr, pluginRegistry().shared<PathProvider>()));
    const StartupSeams seams = installAreas(context);
    prefs->readsFail = true;
    QCoro::waitFor(Startup::run(context, seams));
    auto* errorView = qobject_cast<ErrorViewWidget*>(wm->content());
    ASSERT_NE(errorView, nullptr) << "never an empty window";
    EXPECT_TRUE(wm->visible);
    EXPECT_EQ(errorView->findChild<QLabel*>("errorText")->text(), "the preferences cannot be read");

    // Reads must work again before the click, since retrying goes through the same preferences.
    // The new root view arrives later, hence the wait.
    prefs->readsFail = false;
    QTest::mouseClick(errorView->findChild<QPushButton*>("errorRetry"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<MyApp*>(wm->content()) != nullptr; }));
    wm->setContent(nullptr);  // the root view goes before the world it shows
}

// Three starts in one environment: without consent no warning may show, with consent it shows, and
// the third start must stay silent about it.
TEST_F(StartupTest, KeychainFallbackIsAnnouncedOnceAndOnlyAfterConsent) {
    // Differs from the fake store only in reporting that secrets are kept in a file, which is the
    // condition for the warning.
    struct FallbackStore : test::FakeSecureStore {
        QCoro::Task<bool> usesFileFallback() override { co_return true; }
    };
    pluginRegistry().add<SecureStore>(std::make_shared<FallbackStore>());
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    // Start-up has come as far as asking for consent.
    ASSERT_TRUE(test::waitUntil([] {
        // findChildren looks below each top-level widget and not at the widget itself, so the
        // dialog is found as a child of a window.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* w : top->findChildren<QWidget*>(QStringLiteral("privacyDialog")))
                if (w->isVisible()) return true;
        return false;
    }));
    EXPECT_EQ(visibleToast(), nullptr) << "nothing over the consent dialog";

    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    ASSERT_TRUE(test::waitUntil([&] { return visibleToast() != nullptr; }));
    EXPECT_EQ(toastText(visibleToast()), Startup::keychainFallbackWarning());
    EXPECT_EQ(visibleToast()->kind(), ToastWidget::Kind::Info) << "a notice, not an error";
    // Without this the toast of the second start could still be up and be counted as a repeated
    // warning.
    ToastUtils::clearSnackBars();
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    // The home page has passed the keychain step once its reminder to add an API configuration
    // shows; a second warning would have stood before it for its whole time.
    bool warnedAgain = false;
    // The condition does two jobs: at every poll it notes whether the warning is showing, and it
    // ends the wait only at the reminder. No API configuration is stored in this test, so the
    // reminder is due.
    ASSERT_TRUE(test::waitUntil([&] {
        if (!visibleToast()) return false;
        const QString shown = toastText(visibleToast());
        if (shown == Startup::keychainFallbackWarning()) warnedAgain = true;
        return shown == QStringLiteral("Please add API configuration first");
    }));
    EXPECT_FALSE(warnedAgain);
}

TEST_F(StartupTest, LanguageSwitchRetranslatesOpenPagesWithoutRebuildingThem) {
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    auto* app = qobject_cast<MyApp*>(wm->content());
    ASSERT_NE(app, nullptr);
    auto* home = qobject_cast<MyHomePage*>(app->navigator()->currentPage());
    ASSERT_NE(home, nullptr);
    // The same button pointer is read before and after the switch, so the new text proves that the
    // existing widget was retranslated and not replaced.
    auto* chatTab = home->tabButton(HomeTabs::Chat);
    EXPECT_EQ(chatTab->text(), "Chat");
    QCoro::waitFor(LocaleService::instance().setLocale("zh"));
    EXPECT_EQ(app->navigator()->currentPage(), home);
    EXPECT_EQ(chatTab->text(), QString::fromUtf8("对话"));

    // fromRgba keeps the alpha byte of the value, so the seed can be compared with all four bytes,
    // 0xFF16A34A.
    ThemeService::notifyThemeColorChanged(QColor::fromRgba(0xFF16A34A));
    EXPECT_EQ(AppTheme::seed().rgba(), 0xFF16A34Au);
    EXPECT_EQ(app->navigator()->currentPage(), home) << "a new colour keeps the open pages";
}

TEST_F(StartupTest, AddedRoutesWithoutArgumentsReceiveAnEmptyMap) {
    QVariant received;
    // The route is added before start-up and keeps the arguments of its latest call, so each push
    // below overwrites what the one before it left.
    env->routes().add("/role_update_ai", [&](const QVariant& args) -> QWidget* {
        received = args;
        return new QWidget();
    });
    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    auto* app = qobject_cast<MyApp*>(wm->content());
    ASSERT_NE(app, nullptr);
    app->navigator()->pushNamed("/role_update_ai");
    // The type is checked as well because toMap() on an unset QVariant also gives an empty map;
    // the next check alone would pass even if no map had been handed over.
    EXPECT_EQ(received.typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(received.toMap().isEmpty());
    app->navigator()->pushNamed("/role_update_ai", QVariantMap{{"name", "Ann"}});
    EXPECT_EQ(received.toMap().value("name"), "Ann");
}
