#pragma once

#include "platform/plugin_registry.h"
#include "platform/window_manager.h"
#include "shell/app_context.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "support/core_fixture.h"

#include <QDir>
#include <memory>

namespace vorel::test {

// The application's world as vorel composes it (installAreas over a throwaway profile, the privacy
// notice accepted) with a window manager that records what it is asked. `folder` is where a test
// saves its screens for a person to look at (VOREL_SCREENSHOT_DIR; empty: none are saved).
class ComposedAppTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (!folder.isEmpty()) QDir().mkpath(folder);
        wm = std::make_shared<FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        env->seams() = installAreas(env->context());
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
    }
    // The window goes while the services its pages use are still there.
    void TearDown() override {
        wm->setContent(nullptr);
        CoreTest::TearDown();
    }

    std::shared_ptr<FakeWindowManager> wm;
    QString folder;
};

}  // namespace vorel::test
