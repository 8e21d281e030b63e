/*
 * Wires a navigator, a layer observer, the floating panel state and a toast display together for
 * tests of whole pages. The observer reads and changes the panel only through two lambdas, and the
 * second one counts its calls. The controller is one instance shared by the process, so it is
 * reset before and after each test to keep state from leaking into the next.
 */
#pragma once

#include "core/floating_ball_controller.h"
#include "core/ui/app_navigator.h"
#include "core/ui/floating_layer_observer.h"
#include "storage/path_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QTest>
#include <memory>

namespace vorel::test {

// A window content with the application's navigator (observed as the root view observes it) over
// a fresh world whose portable paths are known; the floating ball controller starts as at a fresh
// start.
class CreatorTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        resetController();
        root = std::make_unique<QWidget>();
        root->resize(1000, 800);
        nav = new AppNavigator(root.get());
        nav->setGeometry(root->rect());
        nav->registerRoute(QStringLiteral("/"), [](const QVariant&) { return new QLabel(QStringLiteral("home")); });
        // The home page is pushed before the observer is added, so this push does not count in
        // observerChanges.
        nav->pushNamed(QStringLiteral("/"));
        observer = std::make_unique<FloatingLayerObserver>(
            FloatingLayerObserver::PanelControl{[] { return FloatingBallController::instance().panelOpen(); },
                                                [this](bool open) {
                                                    ++observerChanges;
                                                    FloatingBallController::instance().setPanelOpen(open);
                                                }});
        nav->addObserver(observer.get());
        ToastUtils::setPresenter(new ToastMessenger(root.get()));
    }
    void TearDown() override {
        // Must come before root.reset(), which deletes the navigator as a child of root; nav is
        // not valid after that.
        nav->removeObserver(observer.get());
        root.reset();
        resetController();
        PathUtils::reset();
        CoreTest::TearDown();
    }
    static void resetController() {
        FloatingBallController::instance().setPanelOpen(false);
        FloatingBallController::instance().setEnabled(false);
    }
    PreferenceValueStore& prefs() const { return env->stores().preferences(); }

    std::unique_ptr<QWidget> root;
    // Owned by root through the widget tree, hence a plain pointer.
    AppNavigator* nav = nullptr;
    std::unique_ptr<FloatingLayerObserver> observer;
    int observerChanges = 0;
};

}  // namespace vorel::test
