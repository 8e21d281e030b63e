#pragma once

#include "core/json.h"
#include "moments/background_fetch_service.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class AIService;
class AppStores;
class MomentsAutoLog;
class MomentsChatSources;
class MomentsClock;
class MomentsGenerationService;
class MomentsManagerRegistry;

// Lets roles post moments on their own: each role may have automatic posting on with up to three
// daily slots (its "moments_auto_config_<id>" plan). At every wake-up of the background-task
// service it checks each role's slots and, for a slot whose hour lies within an hour of the clock
// on the same day and that has not run today, generates moments from the role's chats, adds them
// to the role's feed, marks the slot done for the day and shows at most one notification per role
// and run. Every step goes to the background log; nothing ever fails towards the service.
//
// One check runs at a time in this process, and a lock file in the documents folder keeps another
// process (a headless run of the background task beside the application) from checking at the same
// time; the plans and the day's posted slots are read once the lock is held. A posted slot is also
// recorded beside the lock, so a check in either process sees what the other posted.
//
// Where the system has no background-task service, nothing checks while the application is closed:
// the start-up's catch-up then also posts the slots whose time passed earlier the same day, each
// once.
class VOREL_EXPORT MomentAutoScheduler final : public QObject {
    Q_OBJECT
public:
    MomentAutoScheduler(AppStores& stores, MomentsManagerRegistry& managers, MomentsGenerationService& generation,
                        MomentsChatSources& sources, BackgroundFetchService& fetch, MomentsAutoLog& log,
                        std::shared_ptr<MomentsClock> clock, QObject* parent = nullptr);
    ~MomentAutoScheduler() override;

    // Hands the service the entry it calls when no callbacks are configured in this process.
    void registerHeadlessTask();
    // Prepares notifications and configures the periodic task with this scheduler's callbacks;
    // once per process (a failed attempt is tried again by the next syncActivation).
    [[nodiscard]] QCoro::Task<void> initialize();
    // Starts the periodic task when any role has automatic posting on with an enabled slot, else
    // stops it.
    [[nodiscard]] QCoro::Task<void> syncActivation();
    [[nodiscard]] bool isInitialized() const { return m_initialized; }

    // The service's callbacks and the headless entry.
    [[nodiscard]] QCoro::Task<void> onBackgroundFetch(QString taskId);
    void onBackgroundFetchTimeout(const QString& taskId);
    [[nodiscard]] QCoro::Task<void> backgroundFetchHeadlessTask(BackgroundFetchService::HeadlessTask task);

    // One check of every role's slots; a catch-up also posts the day's slots whose window passed.
    [[nodiscard]] QCoro::Task<void> checkAndGenerateMoments(bool catchUp = false);
    [[nodiscard]] bool isChecking() const { return m_checking; }
    // Generates and adds moments for one role; answers the added records. Failures reach the check.
    // `beforeAdding` is given the ids the moments will have before the first is added (the slot's
    // record of what it posts); when it answers false nothing is added and the generation fails.
    [[nodiscard]] QCoro::Task<Json> generateMomentsForRole(QString roleId, Json roleConfig,
                                                           std::function<bool(const QStringList&)> beforeAdding = {});
    // The selected configuration, else the default one; throws when there is none at all.
    [[nodiscard]] QCoro::Task<Json> getApiConfig(std::optional<QString> selectedApiId);
    [[nodiscard]] QCoro::Task<void> sendNotification(QString title, std::optional<QString> body);

    // The notification text of a moment: line breaks and runs of white space made single spaces,
    // cut to 10 characters with "…" when longer.
    [[nodiscard]] static QString notificationPreview(const QString& content);
    [[nodiscard]] QString lockFilePath() const;
    // The file of the day's posted slots, beside the lock.
    [[nodiscard]] QString slotRunsPath() const;

signals:
    // A check ended (also one that was skipped or failed).
    void checkFinished();

private:
    [[nodiscard]] QCoro::Task<void> runCheck(bool catchUp);
    [[nodiscard]] QCoro::Task<Json> generateMomentsWithAI(Json chatRecords, std::shared_ptr<AIService> aiService,
                                                          Json roleConfig, Json apiConfig, bool enableImageGeneration,
                                                          QString unsplashAccessKey);
    void safeFinish(const QString& taskId);
    // Sets the slot's "lastRunDate" in the plan as stored now (a change saved meanwhile stays).
    void markPlanRun(const QString& roleId, size_t index, const QString& day);
    void record(const QString& line);
    void recordError(const QString& text, const QString& error);

    AppStores& m_stores;
    MomentsManagerRegistry& m_managers;
    MomentsGenerationService& m_generation;
    MomentsChatSources& m_sources;
    BackgroundFetchService& m_fetch;
    MomentsAutoLog& m_log;
    std::shared_ptr<MomentsClock> m_clock;
    bool m_initialized = false;
    bool m_checking = false;
};

}  // namespace vorel
