/*
 * Drives the Lab, creator, about, acknowledgements and privacy policy pages as real widgets, by
 * clicks or by reading their labels, and checks the outcome in the preference store, the floating
 * ball controller and the remembered toast. One fixture gives each test a window with a navigator
 * and a toast presenter. The ball, the plugin registry and the language are shared by the whole
 * process, so the fixture puts them back at teardown. Widgets are found by object name, so
 * renaming one in a page breaks the lookup here.
 */
#include "core/floating_ball_controller.h"
#include "core/ui/app_navigator.h"
#include "core/ui/app_routes.h"
#include "core/ui/app_theme.h"
#include "platform/package_info.h"
#include "settings/ui/about_page.h"
#include "settings/ui/acknowledgements_page.h"
#include "settings/ui/creator_settings_page.h"
#include "settings/ui/lab_settings_page.h"
#include "settings/ui/license_type.h"
#include "settings/ui/privacy_policy_page.h"
#include "settings/ui/settings_routes.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace vorel;

namespace {

// Version and build differ, so the expected "1.2.3 (45)" also shows that each value landed in its
// own place.
class FakePackageInfo : public PackageInfo {
public:
    QString appName() const override { return "VOrel"; }
    QString packageName() const override { return "app.vorel"; }
    QString version() const override { return "1.2.3"; }
    QString buildNumber() const override { return "45"; }
};

class SettingsPagesTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(600, 800);
        // The navigator is a child of the window, which deletes it; nav must not be used once
        // window is reset.
        nav = new AppNavigator(window.get());
        nav->resize(600, 800);
        nav->registerRoute("/", [](const QVariant&) { return new QLabel("home"); });
        nav->pushNamed("/");
        ToastUtils::setPresenter(new ToastMessenger(window.get()));
        // The controller outlives a single test, so the ball is switched off here too and not only
        // at teardown.
        FloatingBallController::instance().setEnabled(false);
    }
    void TearDown() override {
        // The widgets go first, so that no page on the navigator is still alive while the
        // singletons are reset or when the base fixture takes down the stores a page may refer to.
        window.reset();
        FloatingBallController::instance().setEnabled(false);
        // Puts null under the package info key, so that the fake registered by the about test does
        // not stay behind.
        pluginRegistry().addPlugin(PackageInfo::kPluginKey, nullptr);
        // Later suites expect the English a fresh start has.
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        CoreTest::TearDown();
    }
    PreferenceValueStore& prefs() const { return env->stores().preferences(); }
    // The search goes through the whole widget tree, hidden labels included, so a text counts even
    // when it is scrolled out of view.
    static QStringList texts(QWidget* page) {
        QStringList out;
        for (auto* l : page->findChildren<QLabel*>()) out << l->text();
        return out;
    }

    std::unique_ptr<QWidget> window;
    AppNavigator* nav = nullptr;
};

}  // namespace

// Only the presence of each path in the table is checked; no page is built. The last path is
// written out in full, so changing a constant cannot change what is asked for.
TEST_F(SettingsPagesTest, TheHubsPagesAreRegisteredUnderTheirRoutes) {
    const auto routes = env->routes().table();
    for (const char* route : {routes::kLab, routes::kCreatorMode, routes::kAbout, routes::kPrivacy, "/privacy_policy"})
        EXPECT_TRUE(routes.contains(QString::fromLatin1(route))) << route;
}

TEST_F(SettingsPagesTest, TheLabSwitchStoresTheGroupChatFlag) {
    LabSettingsPage page(prefs());
    auto* toggle = page.findChild<QCheckBox*>("labGroupChatSwitch");
    EXPECT_FALSE(toggle->isChecked());
    // The click lands on the row, not on the check box: the row has to pass it on, and the stored
    // flag and the box must both follow. The click on the box itself further down covers the other
    // way in.
    QTest::mouseClick(page.findChild<QWidget*>("labGroupChatRow"), Qt::LeftButton);
    EXPECT_TRUE(prefs().getGroupChatEnabled());
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(prefs().getGroupChatEnabled());
    EXPECT_FALSE(page.groupChatEnabled());
}

TEST_F(SettingsPagesTest, TheCreatorPageDoesNothingUntilItHasReadTheSwitch) {
    // A place other than the default (300, 300), so that a reset carried out too early would show.
    prefs().saveFloatingBallPosition(10, 20);
    CreatorSettingsPage page(prefs());
    auto* reset = page.findChild<QToolButton*>("creatorResetBall");
    EXPECT_FALSE(reset->isEnabled());
    // The methods are called directly because a disabled button would swallow the click and leave
    // the page's own guard untested.
    page.toggle(true);
    page.resetBallPosition();
    EXPECT_FALSE(prefs().isFloatingBallEnabled());
    EXPECT_FALSE(FloatingBallController::instance().enabled());
    EXPECT_EQ(prefs().getFloatingBallPosition(), QPointF(10, 20));

    // An assertion that stops the test, since the clicks below have no effect on a page that is
    // not ready.
    ASSERT_TRUE(test::waitUntil([&] { return page.isReady(); }));
    EXPECT_TRUE(reset->isEnabled());
    // Reset while the ball is off still stores the default place and asks the ball to move.
    const quint64 resets = FloatingBallController::instance().resetSerial();
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(prefs().getFloatingBallPosition(), QPointF(300, 300));
    // The serial is compared with the value read just before the click, because the controller is
    // shared and earlier resets may already have raised it.
    EXPECT_EQ(FloatingBallController::instance().resetSerial(), resets + 1);
    QTest::mouseClick(page.findChild<QWidget*>("creatorBallRow"), Qt::LeftButton);
    EXPECT_TRUE(prefs().isFloatingBallEnabled());
    EXPECT_TRUE(FloatingBallController::instance().enabled());
    EXPECT_TRUE(page.findChild<QCheckBox*>("creatorBallSwitch")->isChecked());
}

TEST_F(SettingsPagesTest, AboutShowsTheVersionAndBuildOrEmptyOnesWhenTheyCannotBeRead) {
    {
        // This page is built and destroyed before the fake is registered, so it covers the case
        // without package information.
        AboutPage page(prefs());
        // With both values empty, the space before the version and the one before the bracket
        // meet, hence two spaces.
        EXPECT_EQ(page.findChild<QLabel*>("aboutVersion")->text(), "Version  ()");
    }
    pluginRegistry().add<PackageInfo>(std::make_shared<FakePackageInfo>());
    AboutPage page(prefs());
    EXPECT_EQ(page.findChild<QLabel*>("aboutVersion")->text(), "Version 1.2.3 (45)");
    // The language is switched before the next page is built, since the label is read straight
    // after construction.
    useLanguage("zh");
    AboutPage chinese(prefs());
    EXPECT_EQ(chinese.findChild<QLabel*>("aboutVersion")->text(), "版本 1.2.3 (45)");
}

TEST_F(SettingsPagesTest, TheVersionLineClickedSevenTimesTurnsTheLabOnAndSaysSo) {
    // The remembered toast is static state; without this, one from an earlier test would fail the
    // check that nothing has been said yet.
    ToastUtils::clearSnackBars();
    AboutPage page(prefs());
    page.resize(400, 800);
    page.show();
    auto* version = page.findChild<QLabel*>("aboutVersion");
    // Counting from 1 gives one click fewer than kLabClicks: six for a limit of seven. The single
    // click after the checks is the one that reaches it.
    for (int i = 1; i < AboutPage::kLabClicks; ++i) QTest::mouseClick(version, Qt::LeftButton);
    EXPECT_FALSE(prefs().isLabEnabled());
    EXPECT_FALSE(ToastUtils::rememberedText().has_value());
    QTest::mouseClick(version, Qt::LeftButton);
    EXPECT_TRUE(prefs().isLabEnabled());
    EXPECT_EQ(ToastUtils::rememberedText(), QStringLiteral("The Lab is on: find it under Settings → Other Settings"));
    // Seven more clicks: the Lab stays on and the toast says where it is.
    for (int i = 0; i < AboutPage::kLabClicks; ++i) QTest::mouseClick(version, Qt::LeftButton);
    EXPECT_TRUE(prefs().isLabEnabled());
    // The first toast would still be remembered if no other had followed, so the different wording
    // proves that a second one was shown.
    EXPECT_EQ(ToastUtils::rememberedText(),
              QStringLiteral("The Lab is already on: find it under Settings → Other Settings"));
}

TEST_F(SettingsPagesTest, EveryLicenceTextLoadsAndTheChipsTakeTheirColours) {
    for (LicenseType type : allLicenseTypes()) {
        SCOPED_TRACE(licenseLabel(type).toStdString());
        // The lower bound catches a text that is missing or cut down to a stub, without tying the
        // test to exact wording.
        EXPECT_GT(AcknowledgementsPage::licenseText(type).size(), 200);
        EXPECT_TRUE(licenseAssetPath(type).startsWith("assets/licenses/"));
    }
    EXPECT_EQ(licenseChipColor(LicenseType::bsd2Clause), licenseChipColor(LicenseType::bsd3Clause));
    EXPECT_NE(licenseChipColor(LicenseType::mit), licenseChipColor(LicenseType::apache2));
    EXPECT_NE(licenseChipColor(LicenseType::apache2), licenseChipColor(LicenseType::bsl));
    // The tolerance leaves room for alpha rounded to 8 bits: 0.7 of 255 is 178.5, and both 178/255
    // (0.698) and 179/255 (0.702) pass.
    EXPECT_NEAR(licenseChipColor(LicenseType::mit).alphaF(), 0.7, 0.005);
    // Each component the list names has a licence text to show.
    for (const auto& c : AcknowledgementsPage::components())
        EXPECT_FALSE(c.description.isEmpty()) << c.name.toStdString();
}

TEST_F(SettingsPagesTest, ALicenceChipOpensItsTextUnderTheComponentsName) {
    useLanguage("zh");
    auto* page = new AcknowledgementsPage();
    nav->push(page, "/acknowledgements");
    window->show();
    // Takes the first chip found, so the checks below rely on Qt 6 with LGPL-3.0 heading the list.
    auto* chip = page->findChildren<QPushButton*>("licenseChip").first();
    EXPECT_EQ(chip->text(), "LGPL-3.0");
    chip->click();
    QDialog* dialog = nullptr;
    // The dialog is looked up again on each poll, as it need not exist right after the click. The
    // test stops here on failure because the pointer is used next.
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = window->findChild<QDialog*>("licenseDialog");
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLabel*>("licenseDialogTitle")->text(), "Qt 6 许可证");
    // The interface is in Chinese here, yet the licence itself must appear in its English wording.
    EXPECT_TRUE(dialog->findChild<QPlainTextEdit*>("licenseText")->toPlainText().contains("LESSER GENERAL PUBLIC"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("licenseDialogClose"), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !dialog->isVisible(); }));
}

namespace {
// The policy at the cloud sync paragraph, for a person to read: set VOREL_SCREENSHOT_DIR.
void snapPolicy(PrivacyPolicyPage& page, const char* language) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    // Leaves before the theme or the page is touched, so a run without the variable is not
    // affected by the snapshot.
    if (folder.isEmpty()) return;
    AppTheme::apply(QColor(AppTheme::kDefaultSeed));
    page.resize(400, 800);
    page.show();
    // The section number is the same in both languages ("1.3 Cloud Sync", "1.3 云同步"), so one
    // prefix finds the heading in either.
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text().startsWith("1.3 "))
            page.findChild<QScrollArea*>()->ensureWidgetVisible(label, 0, 0);
    test::waitForLaidOut(&page);
    page.grab().save(folder + "/" + language + "_privacy_cloud_sync.png");
}
}  // namespace

TEST_F(SettingsPagesTest, ThePrivacyPolicyFollowsTheLanguage) {
    {
        PrivacyPolicyPage page;
        // The headings must each be the full text of a label, because contains compares whole
        // strings. The filter calls look for a phrase inside the labels, and a size of 1 means
        // exactly one label has it.
        const QStringList shown = texts(&page);
        for (const char* heading :
             {"1. Information Collection and Use", "1.1 Local Data Storage", "1.2 Data Transmission",
              "1.3 Cloud Sync", "2. Third-Party Services", "3. Protocol Update", "4. Contact Us"})
            EXPECT_TRUE(shown.contains(heading)) << heading;
        // With cloud sync on, encrypted chats are kept on a server: the policy may not say otherwise.
        EXPECT_EQ(shown.filter("end-to-end encrypted").size(), 1);
        EXPECT_EQ(shown.filter("except the chats you sync").size(), 1);
        snapPolicy(page, "en");
    }
    useLanguage("zh");
    PrivacyPolicyPage page;
    const QStringList shown = texts(&page);
    for (const char* heading :
         {"1. 信息收集与使用", "1.1 本地数据存储", "1.2 数据传输", "1.3 云同步", "2. 第三方服务", "3. 协议更新",
          "4. 联系我们"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(heading))) << heading;
    EXPECT_TRUE(shown.filter("最后更新日期：2025年11月21日").size() == 1);
    EXPECT_EQ(shown.filter("端到端加密").size(), 1);
    snapPolicy(page, "zh");
}
