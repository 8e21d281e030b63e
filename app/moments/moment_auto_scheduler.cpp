/*
 * Posts moments for roles at the time slots of their daily plans, driven by the wake-ups of the
 * background fetch service. syncActivation() starts or stops that service, depending on whether
 * some role has an active plan. A wake-up arrives through a fetch callback or the headless entry,
 * passes checkAndGenerateMoments(), which admits one check at a time, and reaches runCheck(),
 * which walks roles and slots. Whether a slot ran today is kept both in a runs file shared between
 * processes and in the stored plan. Coroutines that use the scheduler after a wait test a QPointer
 * first, as it may be gone by then.
 */
#include "moments/moment_auto_scheduler.h"

#include "ai/ai_service.h"
#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "moments/moment_slot_runs.h"
#include "moments/moments_auto_log.h"
#include "moments/moments_chat_sources.h"
#include "moments/moments_clock.h"
#include "moments/moments_data_service.h"
#include "moments/moments_generation_service.h"
#include "moments/moments_manager.h"
#include "moments/moments_manager_registry.h"
#include "platform/local_notifications.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "prompt/json_text.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/documents_folder.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"

#include <QLockFile>
#include <QRegularExpression>
#include <cmath>

namespace vorel {

namespace {

const QString kTag = QStringLiteral("MomentAutoScheduler - ");
// Counted in Unicode code points, not in UTF-16 units; see notificationPreview().
constexpr int kPreviewLength = 10;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Strict on purpose of type: a missing member, the number 1 or the text "true" all count as false.
bool isTrue(const Json& map, const char* key) {
    const Json* value = jsonMember(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A slot's hour as a real number; missing or null counts as midnight.
double slotHour(const Json& slot) {
    // Hours are fractions of a day's clock, 14.5 for 14:30, the same scale runCheck() uses for the
    // current time.
    const Json* hour = jsonMember(slot, "hour");
    if (!hour) return 0.0;
    if (!hour->is_number()) throw std::runtime_error("a slot's hour is not a number");
    return hour->get<double>();
}

// Whether a role would post at some slot: automatic posting on and at least one enabled slot.
bool isActivePlan(const Json& plan) {
    if (!isTrue(plan, "enabled")) return false;
    const Json* groups = jsonMember(plan, "groups");
    if (!groups || !groups->is_array()) return false;
    for (const Json& slot : *groups)
        if (slot.is_object() && isTrue(slot, "enabled")) return true;
    return false;
}

}  // namespace

MomentAutoScheduler::MomentAutoScheduler(AppStores& stores, MomentsManagerRegistry& managers,
                                         MomentsGenerationService& generation, MomentsChatSources& sources,
                                         BackgroundFetchService& fetch, MomentsAutoLog& log,
                                         std::shared_ptr<MomentsClock> clock, QObject* parent)
    : QObject(parent), m_stores(stores), m_managers(managers), m_generation(generation), m_sources(sources),
      m_fetch(fetch), m_log(log), m_clock(std::move(clock)) {
    // Without a clock from the caller the system's is used, so m_clock can be read without a null
    // check later.
    if (!m_clock) m_clock = MomentsClock::system();
}

MomentAutoScheduler::~MomentAutoScheduler() = default;

void MomentAutoScheduler::record(const QString& line) { m_log.log(line); }

void MomentAutoScheduler::recordError(const QString& text, const QString& error) {
    m_log.log(QStringLiteral("[ERROR] ") + text + QLatin1Char(' ') + error);
}

// The lock lies in the documents folder, next to the runs file it guards, so that processes
// working on the same folder exclude each other.
QString MomentAutoScheduler::lockFilePath() const {
    return DocumentsFolder().path() + QStringLiteral("/moments_auto_check.lock");
}

QString MomentAutoScheduler::slotRunsPath() const {
    return DocumentsFolder().path() + QStringLiteral("/moments_auto_runs.json");
}

// ---- the background-task service ----

void MomentAutoScheduler::registerHeadlessTask() {
    try {
        const QPointer<MomentAutoScheduler> self(this);
        // The entry holds a QPointer because the fetch service keeps it and may call it after the
        // scheduler is gone. Once configure() has given callbacks, ordinary wake-ups go to those,
        // while runHeadless() still comes here.
        m_fetch.registerHeadlessTask([self](const BackgroundFetchService::HeadlessTask& task) {
            if (self) fireAndForget(self->backgroundFetchHeadlessTask(task));
        });
    } catch (const std::exception& e) {
        recordError(kTag + QStringLiteral("注册Headless任务失败"), errorText(e));
    }
}

// Prepares notifications, then the fetch callbacks, then the headless entry. The flag is set last,
// so an attempt that throws is made again on the next call. Failures are logged here and not
// passed on to the caller.
QCoro::Task<void> MomentAutoScheduler::initialize() {
    if (m_initialized) {
        record(kTag + QStringLiteral("已初始化,跳过"));
        co_return;
    }
    record(kTag + QStringLiteral("开始初始化"));
    const QPointer<MomentAutoScheduler> self(this);
    std::exception_ptr failure;
    try {
        if (auto* notifications = plugin<LocalNotifications>()) {
            // A desktop without a notification service still posts; only the notice is missing.
            if (!co_await notifications->initialize()) logLine(kTag + QStringLiteral("通知服务不可用"));
        }
        if (!self) co_return;
        BackgroundFetchService::Config config;
        config.minimumFetchIntervalMinutes = 15;
        // The service expects a plain function, so the coroutine is started without anyone
        // awaiting it; onBackgroundFetch() reports the end itself through safeFinish().
        BackgroundFetchService::Callback onFetch = [self](const QString& taskId) {
            if (self) fireAndForget(self->onBackgroundFetch(taskId));
        };
        BackgroundFetchService::Callback onTimeout = [self](const QString& taskId) {
            if (self) self->onBackgroundFetchTimeout(taskId);
        };
        (void)co_await m_fetch.configure(config, std::move(onFetch), std::move(onTimeout));
        if (!self) co_return;
        registerHeadlessTask();
        m_initialized = true;
        record(kTag + QStringLiteral("初始化完成"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) recordError(kTag + QStringLiteral("初始化失败"), errorText(failure));
}

// Brings the fetch service in line with the stored plans. Repeated calls cost little: start()
// returns its earlier answer once the task was scheduled in this run, and stop() returns at once
// when the task is not started and was already removed.
QCoro::Task<void> MomentAutoScheduler::syncActivation() {
    const QPointer<MomentAutoScheduler> self(this);
    std::exception_ptr failure;
    try {
        const Json roles = m_stores.roles().getRoleConfigs();
        bool active = false;
        for (const Json& role : roles) {
            const QString id = jsonText(role, "id");
            if (id.isEmpty()) continue;
            // One active role is enough, since a single background task serves all roles; the
            // search ends at the first.
            if (!isActivePlan(m_stores.preferences().getMomentsAutoConfig(id))) continue;
            active = true;
            break;
        }
        if (active) {
            // The callbacks have to be in place before the start, because a wake-up that finds
            // neither callback nor headless entry is only logged. As initialize() keeps its
            // failures to itself, the start is attempted even when it did not succeed.
            if (!m_initialized) co_await initialize();
            if (!self) co_return;
            std::exception_ptr startFailure;
            int status = BackgroundFetchService::kStatusRestricted;
            try {
                status = co_await m_fetch.start();
            } catch (...) {
                startFailure = std::current_exception();
            }
            if (!self) co_return;
            if (startFailure) {
                recordError(kTag + QStringLiteral("启动后台任务失败"), errorText(startFailure));
            } else {
                record(kTag + QStringLiteral("后台任务已启动"));
                // This is not treated as a failure: the fetch service then ticks on its own timer
                // while the application runs.
                if (status != BackgroundFetchService::kStatusAvailable)
                    record(kTag + QStringLiteral("系统后台任务服务不可用: 应用关闭期间不会发布, "
                                                 "下次启动时补发当天错过的时间组"));
            }
        } else {
            std::exception_ptr stopFailure;
            try {
                (void)co_await m_fetch.stop();
            } catch (...) {
                stopFailure = std::current_exception();
            }
            if (!self) co_return;
            if (stopFailure)
                recordError(kTag + QStringLiteral("停止后台任务失败"), errorText(stopFailure));
            else
                record(kTag + QStringLiteral("后台任务已停止"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) recordError(kTag + QStringLiteral("同步激活状态失败"), errorText(failure));
}

// A wake-up has to be finished, whatever became of it. Until then the service keeps its id as the
// running one, and the next wake-up arrives as a time-out of it instead of starting a check.
void MomentAutoScheduler::safeFinish(const QString& taskId) {
    try {
        fireAndForget(m_fetch.finish(taskId));
    } catch (const std::exception& e) {
        recordError(kTag + QStringLiteral("finish 失败"), errorText(e));
    }
}

// The id is taken by value because the coroutine goes on after the service's call has returned and
// needs its own copy.
QCoro::Task<void> MomentAutoScheduler::onBackgroundFetch(QString taskId) {
    const QPointer<MomentAutoScheduler> self(this);
    record(kTag + QStringLiteral("后台任务触发: ") + taskId);
    const bool catchUp = m_fetch.isCatchUp(taskId);
    std::exception_ptr failure;
    try {
        co_await checkAndGenerateMoments(catchUp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The failure is logged but the wake-up is still finished below, so one bad check does not
    // block the following ones.
    if (failure) recordError(kTag + QStringLiteral("后台任务执行失败"), errorText(failure));
    safeFinish(taskId);
}

// Finishing the id does not cancel the check, which goes on. Say fetch-3 times out: its id is
// released, and fetch-4 later finds m_checking set, skips and finishes at once. When the check of
// fetch-3 ends, its second finish call clears nothing, as the running id is no longer its own, but
// runFinished is emitted for it again.
void MomentAutoScheduler::onBackgroundFetchTimeout(const QString& taskId) {
    record(kTag + QStringLiteral("后台任务超时: ") + taskId);
    safeFinish(taskId);
}

// Does for the headless entry what onBackgroundFetch() does for the callback. The time-out flag is
// not consulted: a time-out that comes during a check is turned away by m_checking and thereby
// finishes the running id.
QCoro::Task<void> MomentAutoScheduler::backgroundFetchHeadlessTask(BackgroundFetchService::HeadlessTask task) {
    const QPointer<MomentAutoScheduler> self(this);
    record(kTag + QStringLiteral("Headless任务触发: ") + task.taskId);
    const bool catchUp = m_fetch.isCatchUp(task.taskId);
    std::exception_ptr failure;
    try {
        co_await checkAndGenerateMoments(catchUp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) recordError(kTag + QStringLiteral("Headless任务执行失败"), errorText(failure));
    safeFinish(task.taskId);
}

// ---- the check ----

QCoro::Task<void> MomentAutoScheduler::checkAndGenerateMoments(bool catchUp) {
    const QPointer<MomentAutoScheduler> self(this);
    record(kTag + QStringLiteral("开始检查所有角色配置"));
    // This flag holds off a second wake-up within the process; the lock file below does the same
    // between processes. The early exits emit checkFinished too, so that a listener is not left
    // waiting.
    if (m_checking) {
        // The running check covers this wake-up too.
        record(kTag + QStringLiteral("上一次检查尚未结束,跳过"));
        emit checkFinished();
        co_return;
    }
    std::unique_ptr<QLockFile> lock;
    try {
        lock = std::make_unique<QLockFile>(lockFilePath());
        // Only a lock whose process is gone is stale: a check may wait minutes for the model.
        lock->setStaleLockTime(0);
        // With a wait of 0 the call gives up at once instead of blocking the thread; the slots are
        // left to the process that holds the lock.
        if (!lock->tryLock(0)) {
            record(kTag + QStringLiteral("另一个进程正在检查,跳过"));
            emit checkFinished();
            co_return;
        }
    } catch (const std::exception& e) {
        recordError(kTag + QStringLiteral("检查过程出错"), errorText(e));
        emit checkFinished();
        co_return;
    }
    // Set only after the lock is held, so none of the early returns above can leave it standing
    // and shut out later checks.
    m_checking = true;
    std::exception_ptr failure;
    try {
        co_await runCheck(catchUp);
    } catch (...) {
        failure = std::current_exception();
    }
    // The lock belongs to this coroutine, not to the scheduler, so it is released before asking
    // whether the scheduler still exists.
    lock->unlock();
    if (!self) co_return;
    m_checking = false;
    if (failure) recordError(kTag + QStringLiteral("检查过程出错"), errorText(failure));
    emit checkFinished();
}

// Goes through the roles in order and generates for each slot that is due and has not run today. A
// failed generation is logged and the next slot follows; other exceptions end the whole check and
// are logged by checkAndGenerateMoments().
QCoro::Task<void> MomentAutoScheduler::runCheck(bool catchUp) {
    const QPointer<MomentAutoScheduler> self(this);
    // Opened while the caller holds the lock file, so a check in another process does not change
    // the record in the meantime.
    MomentSlotRuns posted(slotRunsPath());
    const Json roles = m_stores.roles().getRoleConfigs();
    // The time is read once and holds for the whole check. Generation can take minutes, so a check
    // begun at 23:59 still records its slots under the day it started on.
    const QDateTime now = m_clock->now();
    // Minutes become a fraction of an hour: 14:45 is 14.75.
    const double currentHour = now.time().hour() + now.time().minute() / 60.0;
    const QString current = realNumberText(currentHour);
    const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    record(kTag + QStringLiteral("当前时间: ") + current + QStringLiteral(" 小时, 日期: ") + today);
    record(kTag + QStringLiteral("角色配置数量: ") + QString::number(roles.is_array() ? roles.size() : 0));
    if (!roles.is_array()) co_return;

    for (const Json& role : roles) {
        const QString id = jsonText(role, "id");
        if (id.isEmpty()) {
            record(kTag + QStringLiteral("跳过无效角色配置: 缺少id"));
            continue;
        }
        const QString name = jsonText(role, "name");
        record(kTag + QStringLiteral("检查角色: ") + id + QStringLiteral(", 名称: ") +
               (jsonMember(role, "name") ? name : QStringLiteral("null")));
        const QString label = name.isEmpty() ? id : name;
        const QString rolePrefix = kTag + QStringLiteral("角色 ") + label;

        Json plan = m_stores.preferences().getMomentsAutoConfig(id);
        const Json* groupsMember = jsonMember(plan, "groups");
        // The loop works on a copy, so saving the plan through markPlanRun() between two slots
        // does not disturb it. A member that is not a list counts as no slots.
        const Json groups = groupsMember && groupsMember->is_array() ? *groupsMember : Json::array();
        const bool enabled = isTrue(plan, "enabled");
        record(rolePrefix + QStringLiteral(" 自动配置: enabled=") + boolText(enabled) +
               QStringLiteral(", groups_count=") + QString::number(groups.size()));
        if (!enabled) {
            record(rolePrefix + QStringLiteral(" 自动生成未启用, 跳过"));
            continue;
        }
        record(rolePrefix + QStringLiteral(" 时间组数量: ") + QString::number(groups.size()));
        // Belongs to the role, not the slot: when several slots post in one check, one
        // notification goes out.
        bool notified = false;

        for (size_t i = 0; i < groups.size(); ++i) {
            const Json& slot = groups[i];
            // Thrown outside the try block of a single slot, so it ends the check for the
            // remaining roles as well.
            if (!slot.is_object()) throw std::runtime_error("a time slot is not a map");
            const QString slotPrefix = rolePrefix + QStringLiteral(" 时间组 ") + QString::number(i);
            if (!isTrue(slot, "enabled")) {
                record(slotPrefix + QStringLiteral(" 未启用, 跳过"));
                continue;
            }
            const double hour = slotHour(slot);
            const QString hourText = realNumberText(hour);
            const Json* lastRun = jsonMember(slot, "lastRunDate");
            const QString lastRunDate = lastRun ? jsonAsText(*lastRun) : QString();
            const bool notify = isTrue(slot, "notify");
            record(slotPrefix + QStringLiteral(" 详情: hour=") + hourText + QStringLiteral("h, notify=") +
                   boolText(notify) + QStringLiteral(", lastRunDate=") +
                   (lastRun ? lastRunDate : QStringLiteral("null")));
            // The distance is measured within one day and does not wrap at midnight: 23.5 and 0.25
            // are 23.25 hours apart.
            const double diff = std::abs(currentHour - hour);
            const QString window = QStringLiteral(": current=") + current + QStringLiteral(", target=") + hourText +
                                   QStringLiteral(", diff=") + realNumberText(diff);
            // An hour on either side counts, limits included, so a slot at 14 is due from 13:00 to
            // 15:00 and gets several wake-ups to succeed in. A catch-up adds slots further back:
            // started at 20:00, it takes a slot at 9, since 20 is past 9 + 1, but leaves one at 22
            // for later.
            if (diff <= 1) {
                record(slotPrefix + QStringLiteral(" 处于时间窗口") + window);
            } else if (catchUp && currentHour > hour + 1) {
                // Nothing checked while the application was closed over this slot's time today.
                record(slotPrefix + QStringLiteral(" 已错过时间窗口, 启动时补发") + window);
            } else {
                record(slotPrefix + QStringLiteral(" 不在时间窗口") + window);
                continue;
            }
            // A run that ended between adding the slot's moments and recording them as posted
            // left their ids: the slot was posted when any of them is in the feed.
            const QStringList posting = posted.postingMoments(id, int(i), hour, today);
            bool arrived = false;
            for (const QString& momentId : posting) {
                const Json moment = co_await m_stores.moments().getMoment(momentId);
                if (!self) co_return;
                if (moment.is_object()) {
                    arrived = true;
                    break;
                }
            }
            // Completes the entry the interrupted run left open, so that hasRun() on the next line
            // reports the slot as done and it is not posted twice.
            if (arrived) posted.markRun(id, int(i), hour, today);
            const bool postedElsewhere = posted.hasRun(id, int(i), hour, today);
            // Either source is enough. The plan alone would miss a post by another process, and
            // the runs file alone would miss a date that only the plan carries.
            if ((lastRun && lastRunDate == today) || postedElsewhere) {
                record(kTag + QStringLiteral("角色 ") + label + QStringLiteral(" 的时间组 ") + QString::number(i) +
                       QStringLiteral(" 今天已执行,跳过"));
                // A run in another process posted it: the plan learns of it too.
                if (postedElsewhere && !(lastRun && lastRunDate == today)) markPlanRun(id, i, today);
                continue;
            }
            record(kTag + QStringLiteral("为角色 ") + label + QStringLiteral(" 生成朋友圈 (时间组 ") +
                   QString::number(i) + QStringLiteral(": ") + hourText + QStringLiteral("h, 当前=") + current +
                   QLatin1Char(')'));

            // Caught for each slot, so the others still get their turn. A slot that fails is not
            // marked as run, and a later wake-up inside its window tries again.
            std::exception_ptr failure;
            try {
                // Captures the record by reference, which holds because the generation that calls
                // it is awaited right here, while the record is alive in this coroutine.
                std::function<bool(const QStringList&)> recordPosting = [&posted, id, i, hour,
                                                                         today](const QStringList& ids) {
                    return posted.markPosting(id, int(i), hour, today, ids);
                };
                const Json generated = co_await generateMomentsForRole(id, role, std::move(recordPosting));
                if (!self) co_return;
                // An empty result sends no notification but does not count as a failure: the slot
                // is marked as run below and is not tried again today.
                if (notify && generated.is_array() && !generated.empty() && !notified) {
                    const QString preview = notificationPreview(jsonText(generated[0], "content"));
                    const QString title = pickText(QStringLiteral("%1 发布了新的朋友圈"), QStringLiteral("%1 posted a new moment"))
                                              .arg(name.isEmpty() ? pickText("角色", "A role") : name);
                    std::optional<QString> body;
                    // Left unset for an empty preview, which makes sendNotification() fall back to
                    // its stock text.
                    if (!preview.isEmpty()) body = preview;
                    co_await sendNotification(title, std::move(body));
                    if (!self) co_return;
                    notified = true;
                }
                // First the record every process reads, then the plan (which only the application
                // writes to disk).
                posted.markRun(id, int(i), hour, today);
                markPlanRun(id, i, today);
                record(kTag + QStringLiteral("已更新角色 ") + label + QStringLiteral(" 时间组 ") + QString::number(i) +
                       QStringLiteral(" 的lastRunDate=") + today);
                record(rolePrefix + QStringLiteral(" 朋友圈生成成功"));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
            if (failure) recordError(rolePrefix + QStringLiteral(" 朋友圈生成失败"), errorText(failure));
        }
    }
    record(kTag + QStringLiteral("检查完成"));
}

// Reads the plan afresh instead of saving the copy from the check, because settings may have been
// edited while the model was answering, and that copy would overwrite them. Only the run date
// changes.
void MomentAutoScheduler::markPlanRun(const QString& roleId, size_t index, const QString& day) {
    Json stored = m_stores.preferences().getMomentsAutoConfig(roleId);
    Json* groups = stored.contains("groups") ? &stored["groups"] : nullptr;
    // The slot may have been removed since the check began; then there is nothing to mark and
    // nothing is saved.
    if (!groups || !groups->is_array() || index >= groups->size() || !(*groups)[index].is_object()) return;
    (*groups)[index]["lastRunDate"] = toStd(day);
    m_stores.preferences().saveMomentsAutoConfig(roleId, stored);
}

// Collects the role's chat records, has moments generated from them and adds these to the feed.
// Returns what was added, which is empty when there are no new records. Failures in these steps
// are logged and rethrown, so that runCheck() does not mark the slot as run.
QCoro::Task<Json> MomentAutoScheduler::generateMomentsForRole(QString roleId, Json roleConfig,
                                                              std::function<bool(const QStringList&)> beforeAdding) {
    const QPointer<MomentAutoScheduler> self(this);
    std::exception_ptr failure;
    Json added = Json::array();
    try {
        const Json config = co_await m_stores.preferences().getMomentsConfig();
        if (!self) co_return added;
        // A missing setting means 20 records; a stored text in its place throws and ends this
        // attempt through the catch block.
        const int maxRecords = int(config.value("maxChatRecords", Json(20)).get<qint64>());
        const bool images = config.value("enableImageGeneration", Json(false)).get<bool>();
        const QString accessKey = jsonText(config, "unsplashAccessKey");
        std::optional<QString> apiId;
        if (const Json* id = jsonMember(config, "selectedApiId")) apiId = jsonAsText(*id);
        const QString chatId = jsonText(config, "selectedChatId");

        co_await MomentsDataService::initialize();
        if (!self) co_return added;
        const auto manager = m_managers.instance(roleId);
        std::function<void(const QString&)> onChatFailure = [self](const QString& e) {
            if (self) self->recordError(kTag + QStringLiteral("读取指定对话失败"), e);
        };
        const Json messages = co_await m_sources.forSchedule(roleConfig, chatId, maxRecords, std::move(onChatFailure));
        if (!self) co_return added;
        // Without records the method ends here, before an API is chosen or the model is asked.
        if (messages.empty()) {
            record(kTag + QStringLiteral("角色 ") + roleId + QStringLiteral(" 没有新的聊天记录"));
            co_return added;
        }
        const Json api = co_await getApiConfig(apiId);
        if (!self) co_return added;
        const std::shared_ptr<AIService> service = MomentsGenerationService::createService(api);
        const Json generated = co_await generateMomentsWithAI(messages, service, roleConfig, api, images, accessKey);
        // Comes before the test of self so that the service is released even if the scheduler is
        // gone; generateMomentsWithAI() does not let a generation failure out, so this line is
        // reached after one too.
        if (service) service->dispose();
        if (!self) co_return added;
        QStringList ids;
        // All ids are made and recorded before the first moment is added. Suppose ids a and b are
        // recorded and the process ends after adding a: the next check finds a in the feed and
        // marks the slot as run instead of posting anew. If the record cannot be written, nothing
        // is added, since such a repeat could not be noticed.
        for (size_t n = 0; n < generated.size(); ++n) ids << manager->newMomentId();
        if (!ids.isEmpty() && beforeAdding && !beforeAdding(ids))
            throw std::runtime_error("the slot's record cannot be written, so nothing is posted");
        for (size_t n = 0; n < generated.size(); ++n) {
            // Added one after the other, each under the id recorded at the same position.
            added.push_back(co_await manager->addMoment(generated[n], ids[qsizetype(n)]));
            if (!self) co_return added;
        }
        record(kTag + QStringLiteral("生成了 ") + QString::number(added.size()) + QStringLiteral(" 条动态"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) recordError(kTag + QStringLiteral("生成朋友圈失败"), errorText(failure));
        // Passed on even when the scheduler is gone; runCheck() tests its own pointer before it
        // touches anything.
        std::rethrow_exception(failure);
    }
    co_return added;
}

QCoro::Task<Json> MomentAutoScheduler::generateMomentsWithAI(Json chatRecords, std::shared_ptr<AIService> aiService,
                                                             Json roleConfig, Json apiConfig,
                                                             bool enableImageGeneration, QString unsplashAccessKey) {
    record(kTag + QStringLiteral("调用MomentsGenerationService生成朋友圈"));
    const QPointer<MomentAutoScheduler> self(this);
    std::exception_ptr failure;
    Json generated = Json::array();
    try {
        generated = co_await m_generation.generateMoments(std::move(apiConfig), std::move(chatRecords),
                                                          enableImageGeneration, std::move(roleConfig),
                                                          std::move(aiService), std::move(unsplashAccessKey));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of the model becomes an empty list. generateMomentsForRole() then adds nothing and
    // returns normally, so runCheck() treats the slot as run for the day.
    if (failure && self) {
        recordError(kTag + QStringLiteral("AI生成失败"), errorText(failure));
        co_return Json::array();
    }
    co_return generated;
}

// Uses the selected API if its record is still found, otherwise the default one, so deleting a
// selected configuration does not stop the posting.
QCoro::Task<Json> MomentAutoScheduler::getApiConfig(std::optional<QString> selectedApiId) {
    ApiConfigStore& configs = m_stores.apiConfigs();
    if (selectedApiId) {
        const Json all = co_await configs.getApiConfigs();
        const Json found = findRecordById(all, *selectedApiId, Json());
        if (found.is_object()) co_return found;
    }
    co_return co_await configs.getDefaultApiConfig();
}

// Problems with the notice are logged and not thrown: the moment is already in the feed, and a
// missing notice must not make its slot count as failed.
QCoro::Task<void> MomentAutoScheduler::sendNotification(QString title, std::optional<QString> body) {
    const QPointer<MomentAutoScheduler> self(this);
    const QString text = body.value_or(pickText("已为您自动生成新的朋友圈动态", "A new moment was posted for you"));
    std::exception_ptr failure;
    QString error;
    try {
        auto* notifications = plugin<LocalNotifications>();
        if (!notifications) {
            error = QStringLiteral("no notification service");
        } else {
            const auto id = co_await notifications->show(title, text);
            // An empty answer from show() means that no notification was made, although nothing
            // was thrown.
            if (!id) error = QStringLiteral("the notification service refused it");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) error = errorText(failure);
    if (!error.isEmpty())
        recordError(kTag + QStringLiteral("发送通知失败"), error);
    else
        record(kTag + QStringLiteral("通知已发送: ") + title);
}

// Makes one short line of a moment's text: runs of blanks and line breaks become single spaces, so
// "a", two line breaks and "b" give "a b". Text of blanks alone gives an empty string.
QString MomentAutoScheduler::notificationPreview(const QString& content) {
    QString text = content;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    if (text.isEmpty()) return text;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    text.replace(blanks, QStringLiteral(" "));
    // Cut by code points so that an emoji stored as two UTF-16 units is not split in half. Ten
    // characters come back whole; of twelve, the first ten are kept and an ellipsis follows.
    const QList<uint> characters = text.toUcs4();
    if (characters.size() <= kPreviewLength) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), kPreviewLength) +
           QStringLiteral("…");
}

}  // namespace vorel
