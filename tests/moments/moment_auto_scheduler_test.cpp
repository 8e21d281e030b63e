// Automatic posting: the daily groups, the background-task service's wake-ups, notifications and
// the background log.
#include "moments/moment_auto_scheduler.h"
#include "moments/background_fetch_service.h"
#include "moments/moment_slot_runs.h"
#include "moments/moments_auto_log.h"
#include "moments/moments_auto_log_text.h"
#include "moments/moments_fixture.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "storage/stores/preference_value_store.h"
#include "support/fake_background_task_scheduler.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QLockFile>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace vorel;
using namespace vorel::test;

namespace {

// A slot as the plan stores it: the hour is a decimal, so 9.5 is half past nine. A null
// lastRunDate means the slot has not run yet; after a run it holds the day as an ISO date such as
// "2025-03-10".
Json slot(double hour, bool enabled = true, bool notify = true, Json lastRun = nullptr) {
    return {{"hour", hour}, {"enabled", enabled}, {"notify", notify}, {"lastRunDate", lastRun}};
}

// Every test starts with one role, an API configuration, a chat and a model that answers each
// request with a single moment. One posted slot therefore adds exactly one moment, which lets the
// tests count posted slots by counting moments.
class MomentAutoSchedulerTest : public MomentsTest {
protected:
    void SetUp() override {
        MomentsTest::SetUp();
        saveApi();
        test::storeRoles(stores().roles(), Json::array({role("r1", "Ann")}));
        addChat(QStringLiteral("c1"), role("r1", "Ann"), {"08:00", "08:01"});
        // The content carries a line break and runs of spaces on purpose: the notification test
        // reads its preview from this text and expects the white space to be collapsed.
        model.setHandler([this](const LoopbackHttpServer::Request&) {
            return completion(
                QStringLiteral("[{\"content\":\"Fresh bread\\n  on the   table today\","
                               "\"search_keywords\":\"bread\"}]"));
        });
    }
    MomentAutoScheduler& scheduler() const { return services->scheduler(); }
    // Replaces the role's whole plan. Slots built with slot() come without a lastRunDate, so
    // planning again wipes the days marked in the plan, while the records in the file at
    // slotRunsPath() stay.
    void plan(const char* roleId, bool enabled, Json groups) {
        stores().preferences().saveMomentsAutoConfig(QString::fromLatin1(roleId),
                                                     Json{{"enabled", enabled}, {"groups", std::move(groups)}});
    }
    Json storedSlot(const char* roleId, int index) const {
        return stores().preferences().getMomentsAutoConfig(QString::fromLatin1(roleId))["groups"][index];
    }
    int posts() const { return sync(stores().moments().getRoleMomentsCount(QStringLiteral("r1"))); }
    // Runs one check at the clock's time; answers how many moments it posted.
    int checkAt(int hour, int minute, QDate day = QDate(2025, 3, 10)) {
        // The clock moves first, because the check judges the slots by it. The result is a
        // difference, since moments from earlier checks in the same test stay in the feed.
        clock->set(hour, minute, day);
        const int before = posts();
        sync(scheduler().checkAndGenerateMoments());
        return posts() - before;
    }
    // Matches any part of a line, so callers can leave out the time stamp that each line starts
    // with.
    bool logHas(const QString& part) const {
        for (const QString& line : services->autoLog().lines())
            if (line.contains(part)) return true;
        return false;
    }
};

}  // namespace

TEST_F(MomentAutoSchedulerTest, ASlotPostsOnceWithinAnHourOfItsTimeOnTheSameDay) {
    struct Case {
        const char* name;
        QList<double> groups;
        int hour;
        int minute;
        int posts;
    };
    // The window includes both ends: a 9.0 slot is due from 08:00 to 10:00, and one minute outside
    // is too far. Distance is taken within one day: 00:10 is about 0.17, which lies 23.33 hours
    // from 23.5, so nothing is posted although the clock times are only 40 minutes apart.
    const Case cases[] = {
        {"an hour early", {9.0}, 8, 0, 1},
        {"an hour late", {9.0}, 10, 0, 1},
        {"a minute too early", {9.0}, 7, 59, 0},
        {"a minute too late", {9.0}, 10, 1, 0},
        {"a missing hour is midnight", {-1}, 0, 30, 1},
        {"a missing hour is not 01:30", {-1}, 1, 30, 0},
        {"no wrap past midnight", {23.5}, 0, 10, 0},
        {"the evening side of 23.5", {23.5}, 22, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json groups = Json::array();
        for (double hour : c.groups) {
            Json s = slot(hour);
            // A negative hour in the table stands for a slot whose "hour" key is absent; the
            // scheduler is then expected to read it as 0.
            if (hour < 0) s.erase("hour");
            groups.push_back(s);
        }
        plan("r1", true, groups);
        // Each case starts from a day without posts.
        QFile::remove(scheduler().slotRunsPath());
        // All cases run on the same day and some share an hour, so a record left by the case
        // before would make this check skip the slot.
        EXPECT_EQ(checkAt(c.hour, c.minute), c.posts);
        EXPECT_EQ(storedSlot("r1", 0)["lastRunDate"], c.posts ? Json("2025-03-10") : Json(nullptr));
    }
    // The last table case left a record for hour 23.5 at index 0. It does not block this slot,
    // because a record counts only for the hour it was made with.
    plan("r1", true, Json::array({slot(9.0)}));
    EXPECT_EQ(checkAt(9, 5), 1);
    // 09:30 is still inside the window, so only the day already marked holds the slot back.
    EXPECT_EQ(checkAt(9, 30), 0) << "not twice on one day";
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 角色 Ann 的时间组 0 今天已执行,跳过")));
    EXPECT_EQ(checkAt(9, 30, QDate(2025, 3, 11)), 1) << "again the next day";
}

TEST_F(MomentAutoSchedulerTest, OverlappingSlotsPostTwiceWithOneNotification) {
    // At 09:10 the first two slots are 0.17 and 0.33 hours away, so both are due in one check. The
    // third is switched off and must stay unmarked.
    plan("r1", true, Json::array({slot(9.0), slot(9.5), slot(13.0, false)}));
    EXPECT_EQ(checkAt(9, 10), 2);
    // Notifications are counted per role and check, not per moment: two moments, one message.
    ASSERT_EQ(notifications->shown.size(), 1);
    EXPECT_EQ(notifications->shown[0].title, "Ann posted a new moment");
    // Collapsed, the content reads "Fresh bread on the table today"; its first ten characters, the
    // space included, are "Fresh brea", and the ellipsis shows that text was cut.
    EXPECT_EQ(notifications->shown[0].body, "Fresh brea…");
    EXPECT_EQ(storedSlot("r1", 1)["lastRunDate"], "2025-03-10");
    EXPECT_EQ(storedSlot("r1", 2)["lastRunDate"], nullptr);
}

TEST_F(MomentAutoSchedulerTest, AFailedGenerationLeavesTheSlotDueAndNothingEmptyIsRetried) {
    plan("r1", true, Json::array({slot(9.0)}));
    // With no API configuration the generation fails before anything is posted. The slot must stay
    // unmarked, or one failure would cost the role its moment for the day.
    ASSERT_TRUE(sync(test::storeApiConfigs(stores().apiConfigs(), Json::array())));
    EXPECT_EQ(checkAt(9, 0), 0);
    EXPECT_EQ(storedSlot("r1", 0)["lastRunDate"], nullptr) << "tried again at the next wake-up";
    EXPECT_TRUE(logHas(QStringLiteral("[ERROR] MomentAutoScheduler - 角色 Ann 朋友圈生成失败 No API configs")));
    EXPECT_TRUE(notifications->shown.isEmpty());

    saveApi();
    // The request now succeeds but yields an empty list. That counts as a finished run, so the
    // slot is marked although the feed did not grow; 09:15 is still within the window of 9.0.
    model.setHandler([](const LoopbackHttpServer::Request&) { return completion(QStringLiteral("[]")); });
    EXPECT_EQ(checkAt(9, 15), 0);
    EXPECT_EQ(storedSlot("r1", 0)["lastRunDate"], "2025-03-10") << "an empty answer still marks the day";
}

// One run in full: what the background log says, line for line.
TEST_F(MomentAutoSchedulerTest, OneRunWritesItsStepsToTheLog) {
    // One role lacks an id and one lacks a name and a plan, so the log also covers the roles the
    // check cannot post for.
    test::storeRoles(stores().roles(),
                     Json::array({Json{{"name", "Nameless"}}, role("r1", "Ann"), Json{{"id", "r2"}}}));
    // Each slot takes another path at 09:10: the first is due, the second is switched off, and the
    // third is on but almost eleven hours away, with yesterday as its last run.
    plan("r1", true, Json::array({slot(9.0), slot(13.0, false), slot(20.0, true, false, "2025-03-09")}));
    EXPECT_EQ(checkAt(9, 10), 1);
    QFile expected(QStringLiteral(MOMENTS_DATA_DIR "/one_check.log"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    // Empty parts are dropped so that the newline at the end of the file does not count as a line.
    // The rest must match exactly, time stamps included, which works because the log takes its
    // time from the test's clock.
    const QStringList want = QString::fromUtf8(expected.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(services->autoLog().lines(), want) << services->autoLog().lines().join(u'\n').toStdString();
}

// The log keeps the lines as they were written; the log page shows them in English for the
// English interface, every phrase of them.
TEST_F(MomentAutoSchedulerTest, EveryLineOfARunReadsInEnglish) {
    test::storeRoles(stores().roles(), Json::array({Json{{"name", "Nameless"}}, role("r1", "Ann"), Json{{"id", "r2"}}}));
    plan("r1", true, Json::array({slot(9.0), slot(13.0, false), slot(20.0, true, false, "2025-03-09")}));
    EXPECT_EQ(checkAt(9, 10), 1);
    EXPECT_EQ(checkAt(9, 20), 0);  // the slot already ran today
    // The configurations go only after the two checks above, since the first of them needs a
    // working model to write the lines of a successful run.
    ASSERT_TRUE(sync(test::storeApiConfigs(stores().apiConfigs(), Json::array())));
    // The hour differs from the earlier slots, so no record of this day holds it back and the
    // check gets as far as the failing generation.
    plan("r1", true, Json::array({slot(21.0)}));
    EXPECT_EQ(checkAt(21, 0), 0);  // a failed generation
    // The role's name is in Latin letters, so any Han character left after translation belongs to
    // a phrase that has no English form yet.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    const QStringList lines = services->autoLog().lines();
    // Guards the loop below: with an empty or very short log it would pass without having looked
    // at the phrases.
    ASSERT_GT(lines.size(), 25);
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(MomentsAutoLogText::inEnglish(line).contains(han)) << MomentsAutoLogText::inEnglish(line).toStdString();
    }
    EXPECT_EQ(MomentsAutoLogText::inEnglish(QStringLiteral("2025-03-10 09:10:00  MomentAutoScheduler - 角色 Ann 时间组 1 未启用, 跳过")),
              QStringLiteral("2025-03-10 09:10:00  MomentAutoScheduler - Role Ann slot 1 is off; skipped"));
}

TEST_F(MomentAutoSchedulerTest, NotificationPreviews) {
    struct Case {
        const char* name;
        const char* content;
        const char* body;
    };
    // White space is collapsed before the cut. "Hello big world out there" is cut after ten
    // characters, the tenth being the space after "big", hence "Hello big …". The bread case has
    // eleven characters but twelve UTF-16 units, as the emoji takes two. Text of exactly ten
    // characters gets no ellipsis.
    const Case cases[] = {
        {"two lines with runs of spaces", "Hello   big\n  world out there", "Hello big …"},
        {"ten characters stay whole", "0123456789", "0123456789"},
        {"markup characters are text here", "a < b & c d e f", "a < b & c …"},
        {"characters, not code units", "一二三四五六七八九十🍞", "一二三四五六七八九十…"},
        {"only white space", " \n  ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MomentAutoScheduler::notificationPreview(QString::fromUtf8(c.content)), QString::fromUtf8(c.body));
    }
    // Without a body the notification falls back to a general sentence, and it appears in English
    // although the title passed in is Chinese.
    sync(scheduler().sendNotification(QStringLiteral("Ann 发布了新的朋友圈"), std::nullopt));
    ASSERT_EQ(notifications->shown.size(), 1);
    EXPECT_EQ(notifications->shown[0].body, "A new moment was posted for you");
    // A notification that cannot be shown ends in a log line; the awaited call still completes.
    notifications->available = false;
    sync(scheduler().sendNotification(QStringLiteral("t"), QStringLiteral("b")));
    EXPECT_TRUE(logHas(QStringLiteral("[ERROR] MomentAutoScheduler - 发送通知失败")));
}

TEST_F(MomentAutoSchedulerTest, AHeldLockOrARunningCheckSkipsTheCheck) {
    plan("r1", true, Json::array({slot(9.0)}));
    {
        // Holding the scheduler's lock file plays the part of another process. The block ends
        // before the second half of the test so that the lock is free again.
        QLockFile other(scheduler().lockFilePath());
        ASSERT_TRUE(other.tryLock(0));
        EXPECT_EQ(checkAt(9, 0), 0);
        EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 另一个进程正在检查,跳过")));
        // The lock is tried before any generation, so a skipped check costs no model request.
        EXPECT_TRUE(model.requests().isEmpty());
    }
    clock->set(9, 0);
    // Not awaited yet: the check is already marked as running when the call returns, and the
    // second call below has to find it so.
    auto first = scheduler().checkAndGenerateMoments();
    EXPECT_TRUE(scheduler().isChecking());
    sync(scheduler().checkAndGenerateMoments());
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 上一次检查尚未结束,跳过")));
    // The first check must finish before the moments are counted; the total of one shows that the
    // second added nothing.
    sync(std::move(first));
    EXPECT_EQ(posts(), 1);
}

// At start a started task is renewed with the system and looks at the present moment once. Where
// the system runs the task while the application is closed, that look posts only inside a window;
// where nothing could run meanwhile, it also makes up for the day's slots whose window passed, each
// once a day.
TEST_F(MomentAutoSchedulerTest, TheStartUpLookPostsMissedSlotsOnlyWhereNothingRanWhileClosed) {
    using Status = BackgroundTaskScheduler::Outcome::Status;
    struct Start {
        QDate day;
        int hour, minute;
        int posts;  // moments posted by this start's look
    };
    struct Case {
        const char* name;
        Status system;
        QList<Start> starts;
        bool ticking;  // the application checks on a timer of its own
        const char* logged;
    };
    const QDate monday(2025, 3, 10), tuesday(2025, 3, 11);
    // Slots are at 9, 13 and 20. At 11:30 none is within an hour: with the system's service
    // nothing is posted, without it the missed 9.0 slot is made up. At 12:10 the 13.0 slot is 0.83
    // hours away and posts in both worlds, so 13:20 finds it done. On Tuesday at 16:00 both 9.0
    // and 13.0 have passed, which gives two, while 20.0 still lies ahead.
    const Case cases[] = {
        {"the system runs it while closed", Status::Done,
         {{monday, 11, 30, 0}, {monday, 12, 10, 1}, {monday, 13, 20, 0}}, false, ""},
        {"no system service", Status::NoService,
         {{monday, 11, 30, 1}, {monday, 12, 10, 1}, {monday, 13, 20, 0}, {tuesday, 16, 0, 2}}, true,
         "MomentAutoScheduler - 角色 Ann 时间组 0 已错过时间窗口, 启动时补发: current=11.5, target=9.0, diff=2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = std::make_shared<FakeBackgroundTaskScheduler>();
        system->answer = {c.system, QStringLiteral("no user instance")};
        // A fresh world each time: its own plans, feed and posted slots.
        services.reset();
        // The services were built on this environment's chat, so they go first and it goes second.
        // The new world is empty, which is why the API, role, chat and plan are stored again
        // below.
        env.reset();
        env = std::make_unique<TestEnv>();
        pluginRegistry().add<LocalNotifications>(notifications);
        pluginRegistry().add<BackgroundTaskScheduler>(system);
        MomentsServices::Options options;
        options.clock = clock;
        services = std::make_unique<MomentsServices>(env->chat(), options);
        saveApi();
        test::storeRoles(stores().roles(), Json::array({role("r1", "Ann")}));
        addChat(QStringLiteral("c1"), role("r1", "Ann"), {"08:00", "08:01"});
        plan("r1", true, Json::array({slot(9.0), slot(13.0), slot(20.0)}));

        BackgroundFetchService& fetch = services->backgroundFetch();
        scheduler().registerHeadlessTask();
        // 08:00 is already inside the 9.0 window, yet starting the task is not expected to post:
        // in the world without a service, that slot is still left for the 11:30 look.
        clock->set(8, 0);
        EXPECT_EQ(sync(fetch.start()), c.system == Status::Done ? BackgroundFetchService::kStatusAvailable
                                                                 : BackgroundFetchService::kStatusRestricted);
        EXPECT_EQ(fetch.runsWhileClosed(), c.system == Status::Done);
        for (const Start& start : c.starts) {
            SCOPED_TRACE(
                (start.day.toString(Qt::ISODate) + QStringLiteral(" %1:%2").arg(start.hour).arg(start.minute)).toStdString());
            clock->set(start.hour, start.minute, start.day);
            // The spy exists before the look begins, and the list is examined before waiting:
            // wait() reports only signals that come after it is called, so one sent at once would
            // be missed.
            QSignalSpy finished(&scheduler(), &MomentAutoScheduler::checkFinished);
            const int before = posts();
            fetch.servicesReady();
            ASSERT_TRUE(!finished.isEmpty() || finished.wait(20000));
            EXPECT_EQ(posts() - before, start.posts);
        }
        EXPECT_EQ(fetch.isTicking(), c.ticking);
        // The system is asked in both worlds; its answer decides whether the application has to
        // tick by itself.
        EXPECT_TRUE(system->calls.contains(QStringLiteral("schedule vorel.moments.fetch 15")));
        if (*c.logged) EXPECT_TRUE(logHas(QString::fromUtf8(c.logged)));

        (void)sync(fetch.stop());
        EXPECT_FALSE(fetch.isStarted());
        EXPECT_FALSE(fetch.isTicking());
        EXPECT_FALSE(system->scheduled);
        QSignalSpy resumed(&fetch, &BackgroundFetchService::resumed);
        // Counted after the stop, so lines written by stopping do not disturb the comparison. The
        // service still reports that it resumed, but no check may add a line.
        const qsizetype lines = services->autoLog().lines().size();
        fetch.servicesReady();
        ASSERT_TRUE(!resumed.isEmpty() || resumed.wait(20000));
        EXPECT_EQ(services->autoLog().lines().size(), lines) << "a stopped task does not look";
    }
}

// A run of the background task in another process posted a slot: the application's check sees its
// record beside the lock (the preference store is written by the application alone), posts nothing
// more for it and writes the day into the plan.
TEST_F(MomentAutoSchedulerTest, ASlotPostedByAnotherProcessIsNotPostedAgain) {
    plan("r1", true, Json::array({slot(9.0), slot(9.5)}));
    // Writes the record straight to the file, as the other process would. The plan itself still
    // says that neither slot has run.
    MomentSlotRuns(scheduler().slotRunsPath()).markRun(QStringLiteral("r1"), 0, 9.0, QStringLiteral("2025-03-10"));
    EXPECT_EQ(checkAt(9, 10), 1) << "only the slot nobody posted yet";
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 角色 Ann 的时间组 0 今天已执行,跳过")));
    // This slot was not posted here; its day was carried over from the record into the plan.
    EXPECT_EQ(storedSlot("r1", 0)["lastRunDate"], "2025-03-10");
    EXPECT_EQ(storedSlot("r1", 1)["lastRunDate"], "2025-03-10");
    EXPECT_TRUE(MomentSlotRuns(scheduler().slotRunsPath())
                    .hasRun(QStringLiteral("r1"), 1, 9.5, QStringLiteral("2025-03-10")))
        << "the slot this check posted is recorded for the other process";
    // Both slots are still within their windows at 09:40, so only their marks keep them from
    // posting again.
    EXPECT_EQ(checkAt(9, 40), 0);

    // A slot moved to another hour is a new slot; the record of another day counts for nothing.
    plan("r1", true, Json::array({slot(10.0)}));
    // The index is still 0 and the day is the same, but the hour changed from 9.0 to 10.0, so the
    // earlier record does not apply.
    EXPECT_EQ(checkAt(9, 40), 1);
    plan("r1", true, Json::array({slot(9.0)}));
    EXPECT_EQ(checkAt(9, 0, QDate(2025, 3, 11)), 1);
}

// Posting a slot's moments and recording it as posted are one step: a run killed between the two
// left the ids it was adding, and the next check posts the slot only when none of them arrived.
TEST_F(MomentAutoSchedulerTest, ARunEndedBetweenPostingAndRecordingNeverPostsTheSlotTwice) {
    plan("r1", true, Json::array({slot(9.0)}));
    const QString day = QStringLiteral("2025-03-10");
    MomentSlotRuns runs(scheduler().slotRunsPath());
    // The test takes the role's manager to create ids and add moments by hand, which lets it stop
    // between the steps that a real check takes together.
    const auto manager = services->managers().instance(QStringLiteral("r1"));

    // The moments went in; the run ended before it recorded the slot.
    const QString killed = manager->newMomentId();
    // The order matters: the id is written down before the moment is added, so that a later run
    // can look for it in the feed. No run is recorded afterwards, which is the state a killed
    // process leaves behind.
    ASSERT_TRUE(runs.markPosting(QStringLiteral("r1"), 0, 9.0, day, QStringList{killed}));
    (void)sync(manager->addMoment(Json{{"content", "from the killed run"}, {"role_name", "Ann"}}, killed));
    const int before = posts();
    // The check finds the noted id among the role's moments, takes the slot as posted and
    // completes the missing record and the day in the plan.
    EXPECT_EQ(checkAt(9, 10), 0) << "not posted twice";
    EXPECT_EQ(posts(), before);
    EXPECT_TRUE(runs.hasRun(QStringLiteral("r1"), 0, 9.0, day));
    EXPECT_EQ(storedSlot("r1", 0)["lastRunDate"], toStd(day));

    // The run ended before its moments went in: the slot is still due, and is posted once.
    plan("r1", true, Json::array({slot(9.5)}));
    // This id is noted but no moment is ever added under it, so the check must not take the note
    // alone as proof of a post.
    ASSERT_TRUE(runs.markPosting(QStringLiteral("r1"), 0, 9.5, day, QStringList{manager->newMomentId()}));
    EXPECT_EQ(checkAt(9, 20), 1) << services->autoLog().lines().join(u'\n').toStdString();
    EXPECT_TRUE(runs.hasRun(QStringLiteral("r1"), 0, 9.5, day));
    // Once the run is recorded, the noted ids are gone and cannot be mistaken for an unfinished
    // post.
    EXPECT_TRUE(runs.postingMoments(QStringLiteral("r1"), 0, 9.5, day).isEmpty());
    EXPECT_EQ(checkAt(9, 40), 0);
}

TEST_F(MomentAutoSchedulerTest, ActivationFollowsThePlansAndAWakeUpDuringACheckTimesOut) {
    BackgroundFetchService& fetch = services->backgroundFetch();
    // The plan is on but each of its slots is off, which counts as nothing to do: the task must
    // not start.
    plan("r1", true, Json::array({slot(9.0, false), slot(13.0, false)}));
    sync(scheduler().syncActivation());
    EXPECT_FALSE(fetch.isStarted());
    EXPECT_FALSE(scheduler().isInitialized());
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 后台任务已停止")));

    plan("r1", true, Json::array({slot(9.0)}));
    sync(scheduler().syncActivation());
    EXPECT_TRUE(fetch.isStarted());
    EXPECT_TRUE(fetch.isConfigured());
    EXPECT_TRUE(scheduler().isInitialized());
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 后台任务已启动")));
    // Initializing twice changes nothing beyond a log line, so callers need not check first.
    sync(scheduler().initialize());
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 已初始化,跳过")));

    clock->set(9, 0);
    QSignalSpy finished(&scheduler(), &MomentAutoScheduler::checkFinished);
    fetch.wakeUp();
    // The second wake-up comes while the check of the first is still running. It is logged as
    // timed out right away and starts no check of its own, hence one finished signal and one
    // moment.
    fetch.wakeUp();
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 后台任务超时: vorel.moments.fetch-1")));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(posts(), 1);
    EXPECT_TRUE(logHas(QStringLiteral("MomentAutoScheduler - 后台任务触发: vorel.moments.fetch-1")));
}

// Every change on the settings page asks for the activation again; the system's service is asked
// only when the plan turns on or off.
TEST_F(MomentAutoSchedulerTest, TheSystemsTaskIsSetUpOnlyWhenThePlanTurnsOnOrOff) {
    auto system = std::make_shared<FakeBackgroundTaskScheduler>();
    pluginRegistry().add<BackgroundTaskScheduler>(system);
    const auto count = [&](const char* verb) {
        int n = 0;
        // Compares the start of each call, so counting "schedule" does not take in "unschedule".
        for (const QString& call : system->calls) n += call.startsWith(QLatin1String(verb)) ? 1 : 0;
        return n;
    };
    plan("r1", true, Json::array({slot(9.0)}));
    // Only the hour changes from round to round and the plan stays on, so five activations must
    // lead to a single request to the system.
    for (const double hour : {9.0, 10.0, 11.0, 12.0, 13.0}) {
        plan("r1", true, Json::array({slot(hour)}));
        sync(scheduler().syncActivation());
    }
    EXPECT_EQ(count("schedule"), 1) << system->calls.join(", ").toStdString();
    EXPECT_TRUE(services->backgroundFetch().isStarted());
    // The first round turns the task off; the other two find it off already and must not ask
    // again.
    for (int i = 0; i < 3; ++i) {
        plan("r1", false, Json::array({slot(9.0)}));
        sync(scheduler().syncActivation());
    }
    EXPECT_EQ(count("unschedule"), 1) << system->calls.join(", ").toStdString();
    EXPECT_FALSE(services->backgroundFetch().isStarted());
    plan("r1", true, Json::array({slot(9.0)}));
    sync(scheduler().syncActivation());
    EXPECT_EQ(count("schedule"), 2) << "on again: set up again";
    pluginRegistry().add<BackgroundTaskScheduler>(std::shared_ptr<BackgroundTaskScheduler>());
}

// The log keeps its last 500 lines in a JSON file and never fails its caller.
TEST_F(MomentAutoSchedulerTest, TheLogKeepsItsLast500Lines) {
    MomentsAutoLog& log = services->autoLog();
    const QString file = log.logFilePath();
    // The file is written by hand before the log has been used, so its folder may not exist yet.
    QDir().mkpath(QFileInfo(file).absolutePath());
    Json stored = Json::array();
    // With entries 0 to 799 and a limit of 500, the first 300 go and "old 300" becomes the oldest
    // line kept.
    for (int i = 0; i < 800; ++i) stored.push_back("old " + std::to_string(i));
    writeFile(file, QByteArray::fromStdString(stored.dump()));

    EXPECT_EQ(log.lines().size(), 500) << "cut to the last 500 when first read";
    EXPECT_EQ(log.lines().first(), "old 300");
    log.log(QStringLiteral("one more"));
    // An empty message is dropped. Had it been stored, a second line would have fallen off the
    // front and the log would start at "old 302".
    log.log(QString());
    EXPECT_EQ(log.lines().size(), 500);
    EXPECT_EQ(log.lines().first(), "old 301") << "the 501st line drops the first";
    EXPECT_EQ(log.lines().last(), "2025-03-10 09:00:00  one more");
    const QStringList latest = log.latest();
    EXPECT_EQ(latest.size(), 100);
    EXPECT_EQ(latest.last(), log.lines().last());
    // The limit holds for the file as well as for the lines in memory, and neither the group nor
    // others may read it.
    const auto onDisk = parseJson(fileBytes(file));
    ASSERT_TRUE(onDisk && onDisk->is_array());
    EXPECT_EQ(onDisk->size(), 500u);
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    log.clear();
    EXPECT_TRUE(log.latest().isEmpty());
    // Clearing leaves a valid empty array in the file.
    EXPECT_EQ(fileBytes(file), "[]");

    // Without a documents folder the lines wait in memory and join the file's later.
    writeFile(file, R"(["kept 1","kept 2"])");
    bool folderKnown = false;
    // The folder is asked for through a function that throws until the flag is set, as when the
    // location is not known yet. The flag is captured by reference, so setting it later changes
    // the answer for the same log.
    MomentsAutoLog early(
        [&]() -> QString {
            if (!folderKnown) throw std::runtime_error("not yet");
            return env->documentsPath();
        },
        clock);
    early.log(QStringLiteral("early"));
    EXPECT_EQ(early.latest().size(), 1);
    folderKnown = true;
    early.log(QStringLiteral("later"));
    // Lines from the file come first, then the one that waited in memory, then the new one.
    // Writing only the log's own lines would have lost the two kept ones.
    EXPECT_EQ(early.lines(),
              (QStringList{"kept 1", "kept 2", "2025-03-10 09:00:00  early", "2025-03-10 09:00:00  later"}));
    writeFile(file, "not json");
    // A new log object, because the earlier one has already taken in the file's lines. After the
    // unreadable file it starts empty and accepts lines as usual.
    MomentsAutoLog fresh([&] { return env->documentsPath(); }, clock);
    EXPECT_TRUE(fresh.latest().isEmpty()) << "a file that is not a JSON array is ignored";
    fresh.log(QStringLiteral("x"));
    EXPECT_EQ(fresh.lines().size(), 1);
}
