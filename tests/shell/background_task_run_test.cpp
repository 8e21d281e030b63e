// `vorel --background-task <id>` as the system's timer starts it: without a window, on the profile
// the application uses. Alone, it checks the plans itself, posts into the shared database, records
// the posted slot for the application and leaves the preference file as it found it; while the
// application runs, it hands the wake-up over and leaves.
#include "moments/background_fetch_service.h"
#include "moments/moment_auto_scheduler.h"
#include "moments/moment_slot_runs.h"
#include "moments/moments_clock.h"
#include "moments/moments_services.h"
#include "plugins/json_preference_store.h"
#include "plugins/single_instance.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/db_test_support.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vorel;
using namespace vorel::test;

namespace {

class BackgroundTaskRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(worldRoot.isValid());
        world = std::make_unique<TestEnv>(worldRoot.path());
        // The executable finds the world's folders where its own desktop folders lead.
        QDir().mkpath(home.path() + "/data/vorel");
        QDir().mkpath(home.path() + "/config");
        QDir().mkpath(home.path() + "/run");
        ASSERT_TRUE(QFile::link(world->documentsPath(), home.path() + "/data/vorel/documents"));
        ASSERT_TRUE(QFile::link(worldRoot.path() + "/support", profile()));

        model.setHandler([this](const LoopbackHttpServer::Request&) {
            ++answers;
            const Json body = {{"choices", Json::array({{{"message",
                                                          {{"role", "assistant"},
                                                           {"content", "[{\"content\":\"Bread from the night oven\","
                                                                       "\"search_keywords\":\"bread\"}]"}}}}})}};
            return LoopbackHttpServer::Response::json(dumpCompact(body).toUtf8());
        });
        AppStores& stores = world->stores();
        const Json api = {{"id", "api1"},       {"name", "Loop"},     {"apiSpec", "openai"},
                          {"apiKey", ""},       {"isActive", "true"}, {"apiBaseUrl", toStd(model.url("/v1"))},
                          {"chatModel", "loop"}};
        ASSERT_TRUE(sync(test::storeApiConfigs(stores.apiConfigs(), Json::array({api}))));
        const Json ann = {{"id", "r1"}, {"name", "Ann"}, {"personality", "cheerful"}, {"desp", "a baker"}};
        test::storeRoles(stores.roles(), Json::array({ann}));
        const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        sync(stores.chats().saveChatMetaData(Json{{"id", "c1"},
                                                  {"title", "c1"},
                                                  {"created_at", toStd(now)},
                                                  {"updated_at", toStd(now)},
                                                  {"role", ann}}));
        for (int i = 0; i < 2; ++i)
            (void)sync(stores.chats().appendChatMessage(QStringLiteral("c1"), Json{{"role", i ? "assistant" : "user"},
                                                                                   {"content", i ? "good morning" : "hello"},
                                                                                   {"timestamp", toStd(now)}}));
        // One slot at the present time of day: due now.
        const QTime time = QTime::currentTime();
        slotHour = time.hour() + time.minute() / 60.0;
        stores.preferences().saveMomentsAutoConfig(
            QStringLiteral("r1"),
            Json{{"enabled", true},
                 {"groups", Json::array({{{"hour", slotHour}, {"enabled", true}, {"notify", false},
                                          {"lastRunDate", nullptr}}})}});
        ASSERT_TRUE(world->preferences().flush());
    }
    void TearDown() override { world.reset(); }

    QString profile() const { return home.path() + "/config/vorel"; }
    int posts() const { return sync(world->stores().moments().getRoleMomentsCount(QStringLiteral("r1"))); }

    // Runs the executable as the timer does; its exit code, or -1 when it did not end in time.
    int runTask(QString* output = nullptr) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
        environment.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        // The timer starts it without a display or a desktop session.
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VOREL_EXECUTABLE), {"--background-task", "vorel.moments.fetch"});
        if (!process.waitForStarted(30000)) return -1;
        // This process serves the model while the run asks it.
        const bool ended = waitUntil([&] { return process.state() == QProcess::NotRunning; }, 180000);
        if (output) *output = QString::fromUtf8(process.readAll());
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QTemporaryDir home;
    QTemporaryDir worldRoot;
    std::unique_ptr<TestEnv> world;
    LoopbackHttpServer model;
    int answers = 0;
    double slotHour = 0;
};

}  // namespace

TEST_F(BackgroundTaskRunTest, AloneItPostsTheDueSlotAndLeavesThePreferencesToTheApplication) {
    const QString preferences = worldRoot.path() + "/support/preferences.json";
    const QByteArray before = fileBytes(preferences);
    ASSERT_FALSE(before.isEmpty());

    QString output;
    ASSERT_EQ(runTask(&output), 0) << output.toStdString();
    EXPECT_EQ(posts(), 1) << output.toStdString();
    EXPECT_EQ(answers, 1);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    MomentSlotRuns runs(world->documentsPath() + "/moments_auto_runs.json");
    EXPECT_TRUE(runs.hasRun(QStringLiteral("r1"), 0, slotHour, today));
    EXPECT_EQ(fileBytes(preferences), before) << "the application alone writes the preference file";
    const QString log = QString::fromUtf8(fileBytes(world->documentsPath() + "/logs/moments_auto_log.json"));
    EXPECT_TRUE(log.contains(QStringLiteral("MomentAutoScheduler - Headless任务触发: vorel.moments.fetch")));

    // The application's own check on the same slot finds it posted.
    MomentsServices app(world->chat());
    sync(app.scheduler().checkAndGenerateMoments());
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(world->stores().preferences().getMomentsAutoConfig(QStringLiteral("r1"))["groups"][0]["lastRunDate"],
              toStd(today));

    // A second run the same day posts nothing more.
    ASSERT_EQ(runTask(&output), 0) << output.toStdString();
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(answers, 1);
}

// A database the run cannot read (written by a newer version, or damaged) is no day without
// messages: the run says why in the background log, claims no success, posts nothing and leaves
// the slot due for a run that can read it.
TEST_F(BackgroundTaskRunTest, AnUnreadableDatabaseFailsTheRunAndLeavesTheSlotDue) {
    const QString database = world->documentsPath() + "/database/vorel_chat.db";
    ASSERT_TRUE(QFile::exists(database));
    const QString version = sqliteCli(database, QStringLiteral("PRAGMA user_version;"));
    sqliteCli(database, QStringLiteral("PRAGMA user_version = 99;"));

    QString output;
    ASSERT_EQ(runTask(&output), 0) << output.toStdString();
    EXPECT_EQ(answers, 0) << "no model was asked";
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    MomentSlotRuns runs(world->documentsPath() + "/moments_auto_runs.json");
    EXPECT_FALSE(runs.hasRun(QStringLiteral("r1"), 0, slotHour, today)) << "the slot stays due";
    const QString log = QString::fromUtf8(fileBytes(world->documentsPath() + "/logs/moments_auto_log.json"));
    EXPECT_FALSE(log.contains(QStringLiteral("朋友圈生成成功"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("没有新的聊天记录"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] MomentAutoScheduler - 角色 Ann 朋友圈生成失败")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("newer version"))) << "the reason is in the log";

    // Once the file reads again, the next run posts the slot.
    sqliteCli(database, QStringLiteral("PRAGMA user_version = %1;").arg(version));
    ASSERT_EQ(runTask(&output), 0) << output.toStdString();
    EXPECT_EQ(posts(), 1);
    EXPECT_TRUE(runs.hasRun(QStringLiteral("r1"), 0, slotHour, today));
}

TEST_F(BackgroundTaskRunTest, WhileTheApplicationRunsTheRunHandsItsWakeUpOver) {
    SingleInstance running(profile());
    ASSERT_TRUE(running.acquire());
    QStringList handed;
    running.setBackgroundTaskHandler([&](const QString& taskId) { handed << taskId; });

    QString output;
    ASSERT_EQ(runTask(&output), 0) << output.toStdString();
    EXPECT_EQ(handed, QStringList{"vorel.moments.fetch"});
    EXPECT_EQ(posts(), 0) << "the running application checks, not the run";
    EXPECT_EQ(answers, 0);
}
