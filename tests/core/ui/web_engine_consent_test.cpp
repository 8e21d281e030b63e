// As root, a web view starts only after the person turned the sandbox off for the run; a refusal
// leaves it closed with a notice. A normal user, or an environment that already turned the sandbox
// off, is never asked.
#include "core/ui/web_engine_consent.h"
#include "core/async.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/web_engine_sandbox.h"
#include "support/core_fixture.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace vorel;

namespace {

// Fixture that gives a case an environment in which the sandbox still counts as on, plus a shown
// window to ask over. Both Chromium variables and the root override are process-wide, so they are
// saved or cleared around the case. A case then picks its own root state and switches.
class WebEngineConsentTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The test process itself runs with the sandbox off: each case sets what it needs.
        savedDisable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        savedFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        // This value replaces the flags the process was started with, so a --no-sandbox among them
        // cannot answer the question before it is asked.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        root.resize(400, 800);
        auto* column = new QVBoxLayout(&root);
        auto* nav = new AppNavigator(&root);
        column->addWidget(nav);
        toastHost();
        root.show();
    }
    void TearDown() override {
        WebEngineSandbox::setRootOverride(std::nullopt);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedDisable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", savedFlags);
        CoreTest::TearDown();
    }
    // Starts the question and answers it with the button labelled `label`.
    std::optional<bool> askAndAnswer(const QString& label) {
        std::optional<bool> result;
        // The coroutine gets its pointers as parameters because parameters are copied into its
        // frame. Captures would belong to the temporary lambda, which is gone once this statement
        // ends.
        fireAndForget([](std::optional<bool>* out, QWidget* context) -> QCoro::Task<void> {
            auto asking = WebEngineConsent::ensure(context);
            *out = co_await std::move(asking);
        }(&result, &root));
        ChoiceDialog* dialog = nullptr;
        test::waitUntil([&] {
            // Hidden dialogs are passed over, since one from an earlier question may still be a
            // child of the root widget.
            for (auto* d : root.findChildren<ChoiceDialog*>())
                if (d->isVisible()) dialog = d;
            return dialog != nullptr;
        });
        if (!dialog) return std::nullopt;
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == label) QTest::mouseClick(b, Qt::LeftButton);
        test::waitUntil([&] { return result.has_value(); });
        return result;
    }

    QWidget root;
    QByteArray savedDisable, savedFlags;
};

}  // namespace

TEST_F(WebEngineConsentTest, ANormalUserOrAnEnvironmentWithoutSandboxIsNeverAsked) {
    // One reason is enough in a row: not being root, the variable set to 1, or --no-sandbox
    // standing among other flags.
    const struct {
        const char* name;
        bool root;
        const char* disable;
        const char* flags;
    } rows[] = {
        {"normal user", false, "", "--disable-gpu"},
        {"root, sandbox off by variable", true, "1", "--disable-gpu"},
        {"root, sandbox off by flag", true, "", "--no-sandbox --disable-gpu"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WebEngineSandbox::setRootOverride(row.root);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", row.disable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", row.flags);
        EXPECT_TRUE(QCoro::waitFor(WebEngineConsent::ensure(&root)));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(WebEngineConsentTest, AsRootARefusalKeepsTheSandboxAndSaysWhyAYesTurnsItOffForTheRun) {
    WebEngineSandbox::setRootOverride(true);
    EXPECT_FALSE(WebEngineSandbox::viewsMayStart());

    // The refusal has to come first, because a yes holds for the rest of the run and would leave
    // nothing to ask.
    EXPECT_EQ(askAndAnswer(QStringLiteral("Cancel")), false);
    EXPECT_FALSE(WebEngineSandbox::turnedOff());
    EXPECT_EQ(ToastUtils::rememberedText(),
              "The browser and LivePages are not available while Vorel runs as root. Run Vorel as a normal user to use "
              "them.");

    EXPECT_EQ(askAndAnswer(QStringLiteral("Turn off sandbox")), true);
    EXPECT_TRUE(WebEngineSandbox::turnedOff());
    EXPECT_TRUE(WebEngineSandbox::viewsMayStart()) << "asked once per run";
}
