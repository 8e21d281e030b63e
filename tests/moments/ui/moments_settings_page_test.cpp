// The feed's settings page: the configurations and chats it offers, the access key check, the
// posting plan it writes itself (and keeps the day a slot last posted), clearing, and its result.
#include "core/ui/confirm_word_dialog.h"
#include "core/ui/enhanced_slider.h"
#include "moments/background_fetch_service.h"
#include "moments/moment_auto_scheduler.h"
#include "moments/ui/moments_ui_fixture.h"
#include "plugins/json_preference_store.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/fake_background_task_scheduler.h"
#include "support/store_seeds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

using namespace vorel;
using namespace vorel::test;

namespace {

// Opens the settings page for the role Ann with id "r1", works its controls and checks two
// separate outputs. The settings come back as the page's result when it closes, through result(),
// while the posting plan is written by the page straight into the preference store, where plan()
// reads it. Each open() needs its page closed, by Save, clearing or a pop, before `pushed` is
// awaited. Role, chat and configuration data is seeded in the stores before the page opens.
class MomentsSettingsPageTest : public MomentsUiTest {
protected:
    MomentsSettingsPage::Arguments arguments(std::optional<QString> apiId = std::nullopt) {
        MomentsSettingsPage::Arguments a;
        a.settings.selectedApiId = std::move(apiId);
        a.roleId = QStringLiteral("r1");
        a.roleName = QStringLiteral("Ann");
        return a;
    }
    // The page pushed as the feed pushes it; its result arrives in `result` when it closes.
    MomentsSettingsPage* open(MomentsSettingsPage::Arguments a) {
        // The arguments travel as a variant through the route, and the task stays in `pushed`
        // because it completes only once the page closes.
        pushed = std::make_unique<QCoro::Task<QVariant>>(nav->pushNamedForResult(
            QLatin1String(routes::kMomentsSettings), MomentsSettingsPage::argumentsToVariant(a)));
        auto* page = top<MomentsSettingsPage>();
        // The page is not ready the moment it is pushed, so the helper waits before a test reads
        // its controls. EXPECT is used because the ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(page && waitUntil([page] { return page->isReady(); }));
        return page;
    }
    // Blocks until the page has closed and uses up the task, so it is called once per open() and
    // only after something that closes the page.
    MomentsSettingsPage::Outcome result() {
        return MomentsSettingsPage::outcomeFromVariant(QCoro::waitFor(std::move(*pushed)));
    }
    Json plan(const QString& key) { return stores().preferences().getMomentsAutoConfig(key); }
    void storePlan(const QString& key, const Json& value) { stores().preferences().saveMomentsAutoConfig(key, value); }
    static Json planOf(std::initializer_list<Json> groups) { return {{"enabled", true}, {"groups", groups}}; }
    // Hours are fractions of a day's clock, so 13.5 stands for 13:30. A null lastRunDate means the
    // slot has no day noted as posted.
    static Json slotOf(double hour, bool enabled, Json lastRun = nullptr) {
        return {{"hour", hour}, {"enabled", enabled}, {"notify", true}, {"lastRunDate", lastRun}};
    }

    std::unique_ptr<QCoro::Task<QVariant>> pushed;
};

}  // namespace

TEST_F(MomentsSettingsPageTest, OffersTheConfigurationsAndPreselectsTheDefault) {
    // With no configurations stored, the page shows a label in place of the chips, and Save still
    // works, giving back no configuration id.
    ASSERT_TRUE(sync(test::storeApiConfigs(stores().apiConfigs(), Json::array())));
    MomentsSettingsPage* page = open(arguments());
    auto* none = page->apiChips()->findChild<QLabel*>(QStringLiteral("momentsNoApi"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), "No API configs");
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    MomentsSettingsPage::Outcome outcome = result();
    ASSERT_EQ(outcome.kind, MomentsSettingsPage::Outcome::Kind::Save);
    EXPECT_EQ(outcome.settings.selectedApiId, std::nullopt);
    EXPECT_EQ(outcome.settings.maxChatRecords, 20);

    // isActive is stored as the text "true" or "false", not as a boolean. The second entry is the
    // active one, so a preselected first chip would show that the flag was passed over.
    Json two = Json::array({{{"id", "a1"}, {"name", "First"}, {"isActive", "false"}},
                            {{"id", "a2"}, {"name", "Second"}, {"isActive", "true"}}});
    ASSERT_TRUE(sync(test::storeApiConfigs(stores().apiConfigs(), two)));
    page = open(arguments());
    QList<QPushButton*> chips = page->apiChips()->findChildren<QPushButton*>(QStringLiteral("momentsApiChip"));
    ASSERT_EQ(chips.size(), 2);
    EXPECT_FALSE(chips[0]->isChecked());
    EXPECT_TRUE(chips[1]->isChecked()) << "the active configuration is chosen when none was";
    QTest::mouseClick(chips[0], Qt::LeftButton);
    // Looked up again because the click may have rebuilt the chips, which would leave the old
    // pointers dangling.
    chips = page->apiChips()->findChildren<QPushButton*>(QStringLiteral("momentsApiChip"));
    QTest::mouseClick(chips[0], Qt::LeftButton);  // choosing the chosen one changes nothing
    EXPECT_EQ(page->settings().selectedApiId, QStringLiteral("a1"));
    // One step of the slider is 5 records: the default of 20 becomes the 25 checked below.
    page->recordsSlider()->increment();
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    outcome = result();
    EXPECT_EQ(outcome.settings.selectedApiId, QStringLiteral("a1"));
    EXPECT_EQ(outcome.settings.maxChatRecords, 25);
    EXPECT_EQ(toasts.last(), "info:Configuration saved successfully");
}

TEST_F(MomentsSettingsPageTest, ListsTheRolesChatsAndDropsAChatThatIsNotTheirs) {
    addChat(QStringLiteral("mine"), role("r1", "Ann"), {QStringLiteral("08:00")});
    addChat(QStringLiteral("other"), role("r2", "Bob"), {QStringLiteral("08:00")});
    MomentsSettingsPage::Arguments a = arguments();
    // The chat picked earlier belongs to r2 while the page is opened for r1, so it is missing from
    // the list of one chat. The choice stays empty, and Save then returns no chat id instead of
    // passing the foreign one through.
    a.settings.selectedChatId = QStringLiteral("other");
    MomentsSettingsPage* page = open(a);
    ASSERT_EQ(page->roleChats().size(), 1u);
    EXPECT_EQ(jsonText(page->roleChats()[0], "id"), "mine");
    EXPECT_EQ(page->chatChoice()->currentIndex(), -1) << "the hint shows instead of another role's chat";
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    EXPECT_EQ(result().settings.selectedChatId, std::nullopt);
}

TEST_F(MomentsSettingsPageTest, TheImageSwitchNeedsAKeyAndTheKeyStaysHidden) {
    MomentsSettingsPage* page = open(arguments());
    page->imageSwitch()->click();
    EXPECT_EQ(page->accessKeyField()->echoMode(), QLineEdit::Password);
    // Spaces alone count as an empty key while the image switch is on.
    page->accessKeyField()->setText(QStringLiteral("   "));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    // Save carries on in detached work after the click, so the error label is checked only once
    // that work is done.
    ASSERT_TRUE(waitForDetachedWork());
    EXPECT_TRUE(page->accessKeyError()->isVisible());
    EXPECT_EQ(page->accessKeyError()->text(), "Unsplash access key cannot be empty");
    EXPECT_EQ(top<MomentsSettingsPage>(), page) << "Save is refused";
    page->accessKeyField()->setText(QStringLiteral(" key-1 "));
    // The switch decides whether the key is checked at all. Turned off, Save goes through, and the
    // key comes back trimmed so it is there when images are switched on again.
    page->imageSwitch()->click();  // off: the key is kept, not checked
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    const MomentsSettingsPage::Outcome outcome = result();
    EXPECT_FALSE(outcome.settings.enableImageGeneration);
    EXPECT_EQ(outcome.settings.unsplashAccessKey, "key-1");
}

TEST_F(MomentsSettingsPageTest, ThePlanMovesToTheIdAndKeepsTheDayASlotLastPosted) {
    // An older plan under the role's name.
    storePlan(QStringLiteral("Ann"),
              planOf({slotOf(9.0, true, "2025-03-10"), slotOf(13.5, false), slotOf(24.0, true, "2025-03-10")}));
    // The plan is stored under "Ann" only, so the values shown on this page prove that it falls
    // back to the name when the id has no entry.
    MomentsSettingsPage* page = open(arguments());
    EXPECT_TRUE(page->autoGenEnabled());
    EXPECT_EQ(page->slotClock(1)->text(), "13:30");
    EXPECT_EQ(page->slotClock(2)->text(), "24:00");

    // Save without a change: the plan is under the id now, the name's entry is gone, and the days
    // the slots last posted stay.
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    (void)result();
    // The store's key is a fixed prefix followed by the id or the name; the entry ending in the
    // name must be gone, or the role would have two plans.
    EXPECT_FALSE(stores().preferenceStore().contains(QStringLiteral("moments_auto_config_Ann")));
    Json stored = plan(QStringLiteral("r1"));
    EXPECT_EQ(stored["groups"][0]["lastRunDate"], "2025-03-10");
    EXPECT_EQ(stored["groups"][2]["lastRunDate"], "2025-03-10");

    // A moved hour posts again; the others keep their day.
    page = open(arguments());
    // One slider step is half an hour, taking the first slot from 9.0 to 9.5.
    page->hourSlider(0)->increment();
    EXPECT_EQ(page->slotClock(0)->text(), "09:30");
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    (void)result();
    stored = plan(QStringLiteral("r1"));
    EXPECT_EQ(stored["groups"][0]["hour"], 9.5);
    // The noted day belongs to the old hour. Left in place, it would mark the slot as already
    // posted on that day, so a changed hour resets it to null while slot 2 keeps its date.
    EXPECT_TRUE(stored["groups"][0]["lastRunDate"].is_null());
    EXPECT_EQ(stored["groups"][2]["lastRunDate"], "2025-03-10");
}

TEST_F(MomentsSettingsPageTest, SwitchesSaveAtOnceAndAnHourChangeIsNotLostWhenThePageCloses) {
    test::storeRoles(stores().roles(), Json::array({role("r1", "Ann")}));
    MomentsSettingsPage* page = open(arguments());
    // No plan was stored for this role, so the page shows its default slots: the first at 09:00
    // and, as checked further down, the second at 13:00.
    EXPECT_EQ(page->slotClock(0)->text(), "09:00");
    page->autoSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return toasts.last() == "info:Settings saved"; }));
    EXPECT_EQ(plan(QStringLiteral("r1"))["enabled"], true);
    page->slotSwitch(1)->click();
    // Switches are written without Save being pressed, so the test waits for the stored plan
    // itself to change.
    ASSERT_TRUE(waitUntil([&] { return plan(QStringLiteral("r1"))["groups"][1]["enabled"] == true; }));
    EXPECT_TRUE(services->backgroundFetch().isStarted()) << "the scheduler follows the plan";

    page->hourSlider(1)->increment();
    // Right after the step the store still holds the old hour. Waiting for a rest keeps a dragged
    // slider from writing at each step.
    EXPECT_EQ(plan(QStringLiteral("r1"))["groups"][1]["hour"], 13.0) << "an hour waits for 800 ms of rest";
    // Closing has to write the pending change at once: 13.5 is expected in the store as soon as
    // the page's task is done.
    nav->pop();  // closes before the wait is over
    QCoro::waitFor(std::move(*pushed));
    EXPECT_EQ(plan(QStringLiteral("r1"))["groups"][1]["hour"], 13.5);

    // A plan that cannot be written says so.
    page = open(arguments());
    // Pending writes are finished first, so that none of them recreates the file after it is
    // removed.
    stores().preferenceStore().flush();
    const QString file = env->preferences().filePath();
    ASSERT_TRUE(QFile::remove(file));
    // A folder now sits where the preferences file belongs, so writing the file fails for as long
    // as it is there.
    ASSERT_TRUE(QDir().mkdir(file));
    page->slotSwitch(2)->click();
    ASSERT_TRUE(waitUntil([&] { return toasts.last().startsWith(QStringLiteral("error:")); }));
    EXPECT_EQ(toasts.last(), "error:Failed to save settings");
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForDetachedWork());
    // Save would normally close the page. It stays on top here, so the person is not led to think
    // a plan was kept when the write failed.
    EXPECT_EQ(top<MomentsSettingsPage>(), page) << "Save stays while the plan cannot be kept";
    QDir().rmdir(file);
}

// The page says whether posts come while VOrel is closed: as the system's timer was set up, or why
// there is none.
TEST_F(MomentsSettingsPageTest, ItSaysWhetherPostsComeWhileTheAppIsClosed) {
    test::storeRoles(stores().roles(), Json::array({role("r1", "Ann")}));
    struct Case {
        const char* name;
        BackgroundTaskScheduler::Outcome answer;
        const char* note;
    };
    const Case cases[] = {
        {"a systemd user timer", {BackgroundTaskScheduler::Outcome::Status::Done, {}},
         "• A system timer is installed: posts come at their times even while VOrel is closed"},
        {"no user instance", {BackgroundTaskScheduler::Outcome::Status::NoService, QStringLiteral("systemctl not found")},
         "• This desktop has no system timer service (systemctl not found): checks run only while VOrel runs, and "
         "a slot missed while it was closed is posted at the next start"},
    };
    // Each round answers the timer setup differently and expects the matching note. The second
    // also shows that the reason given by the system ends up inside the note, in brackets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = std::make_shared<FakeBackgroundTaskScheduler>();
        system->answer = c.answer;
        // The fake is registered before the service is stopped and the page opened, so the setup
        // started by the switches below gets this round's answer and not the last one's.
        pluginRegistry().add<BackgroundTaskScheduler>(system);
        (void)QCoro::waitFor(services->backgroundFetch().stop());
        // The plan starts switched off and without slots, which is why the note first shows the
        // text for nothing running.
        storePlan(QStringLiteral("r1"), Json{{"enabled", false}, {"groups", Json::array()}});
        MomentsSettingsPage* page = open(arguments());
        auto* note = page->findChild<QLabel*>(QStringLiteral("momentsAutoWhileClosed"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text(), MomentsSettingsPage::runsWhileClosedText(false, false, {}));
        // Posting needs the plan and at least one slot switched on, so both are clicked before the
        // note is expected to change.
        page->autoSwitch()->click();
        page->slotSwitch(0)->click();
        ASSERT_TRUE(waitUntil([&] { return note->text() == QString::fromUtf8(c.note); })) << note->text().toStdString();
        nav->pop();
        QCoro::waitFor(std::move(*pushed));
    }
    // Registering a null pointer takes the fake out of the shared registry, so later tests do not
    // meet it.
    pluginRegistry().add<BackgroundTaskScheduler>(std::shared_ptr<BackgroundTaskScheduler>());
}

TEST_F(MomentsSettingsPageTest, OnlyTheExactWordClears) {
    MomentsSettingsPage* page = open(arguments());
    auto confirming = page->confirmClear();
    auto* dialog = waitForVisible<ConfirmWordDialog>();
    ASSERT_TRUE(dialog);
    // Case and surrounding spaces count: unlike the access key, the word is compared without
    // trimming. A wrong word leaves the dialog open with an error, so the same dialog can be tried
    // again.
    for (const char* wrong : {"Clear", " clear", "clear "}) {
        SCOPED_TRACE(wrong);
        dialog->field()->setText(QString::fromLatin1(wrong));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
        EXPECT_EQ(dialog->errorText(), "Incorrect confirmation word");
        EXPECT_TRUE(dialog->isVisible());
    }
    dialog->field()->setText(QStringLiteral("clear"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmWordConfirm")), Qt::LeftButton);
    QCoro::waitFor(std::move(confirming));
    // Clearing closes the page by itself, with a result kind of its own, so the caller can tell it
    // from Save.
    EXPECT_EQ(result().kind, MomentsSettingsPage::Outcome::Kind::Clear);
}

TEST_F(MomentsSettingsPageTest, SlotTimesReadAsClockTimes) {
    struct Case {
        double hour;
        const char* shown;
    };
    // The fraction is turned into minutes and rounded: 9.25 gives 15 minutes, and 7.999 is 479.94
    // minutes, which rounds to 480 and carries into the next hour as 08:00, not 07:60. 24 is kept
    // as 24:00 and stays distinct from 0.
    for (const Case& c :
         {Case{9.25, "09:15"}, Case{24, "24:00"}, Case{13.5, "13:30"}, Case{0, "00:00"}, Case{7.999, "08:00"}}) {
        SCOPED_TRACE(c.hour);
        EXPECT_EQ(MomentsSettingsPage::timeText(c.hour), QString::fromLatin1(c.shown));
    }
}
