/*
 * Runs the application's real start-up against a fake window manager and inspects the widget tree
 * it hands over. The fixture registers that window manager before start-up and resets the
 * process-wide font and floating ball services, so state does not pass between tests. The test
 * prepares a font file and preferences, runs Startup, then follows the ball's panel as a dialog
 * opens and closes.
 */
#include "core/floating_ball_controller.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/floating_ball_widget.h"
#include "core/ui/floating_panel_dialog.h"
#include "settings/font_manager_service.h"
#include "shell/home/my_home_page.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "shell/startup_seams.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>

using namespace vorel;

namespace {
class CreatorStartupTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The fixture keeps its own reference, so the test can ask for the root widget that
        // start-up set as content.
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        FontManagerService::instance().forgetLoaded();
    }
    void TearDown() override {
        // The root widget goes first, while the services and stores it was built on still exist.
        wm->setContent(nullptr);
        FloatingBallController::instance().setPanelOpen(false);
        FloatingBallController::instance().setEnabled(false);
        FontManagerService::instance().forgetLoaded();
        PathUtils::reset();
        CoreTest::TearDown();
    }
    std::shared_ptr<test::FakeWindowManager> wm;
};
}  // namespace

// The composition root's start-up steps: the custom fonts are loaded before the root view, which
// floats the creator ball above its pages and hides the panel under its own dialogs.
TEST_F(CreatorStartupTest, TheStartUpLoadsTheCustomFontsAndFloatsTheCreatorBall) {
    const QString fonts = env->documentsPath() + "/custom_fonts";
    ASSERT_TRUE(QDir().mkpath(fonts));
    // The copy's file name matters: "Start_Font.ttf" is later listed as "Start_Font", without its
    // extension. The test needs this system font to be installed.
    ASSERT_TRUE(QFile::copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/Start_Font.ttf"));
    env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    env->stores().preferences().setFloatingBallEnabled(true);

    QCoro::waitFor(Startup::run(env->context(), env->seams()));
    EXPECT_EQ(FontManagerService::instance().getCustomFonts(), QStringList{"Start_Font"});
    auto* app = qobject_cast<MyApp*>(wm->content());
    ASSERT_NE(app, nullptr);
    auto* ball = app->findChild<FloatingBallWidget*>();
    ASSERT_NE(ball, nullptr);
    // A child widget counts as visible only once its window is shown, so the ball is checked after
    // this call.
    app->show();
    EXPECT_TRUE(ball->isVisible());

    ball->openPanel();
    ASSERT_NE(ball->panel(), nullptr);
    EXPECT_TRUE(ball->panel()->isVisible());
    QDialog dialog(app);
    auto shown = DialogRunner::run(&dialog);
    EXPECT_FALSE(ball->panel()->isVisible()) << "a dialog of the application's navigator hides the panel";
    // Rejecting the dialog lets the pending run finish; waiting for it ensures the panel's return
    // is checked after the dialog has ended.
    dialog.reject();
    (void)QCoro::waitFor(std::move(shown));
    EXPECT_TRUE(ball->panel()->isVisible());
}
