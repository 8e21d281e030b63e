#include "storage/backup/backup_restorer.h"

#include "core/async.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/backup/backup_previewer.h"
#include "storage/backup/backup_section.h"
#include "storage/backup/backup_work_root.h"
#include "storage/backup/restore_journal.h"
#include "storage/backup/restore_plan.h"
#include "storage/backup/restore_rows.h"
#include "storage/db/db_schema.h"
#include "storage/db/db_service.h"
#include "storage/db/db_util.h"
#include "storage/record_files_p.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace vorel {

namespace {

using Kind = BackupError::Kind;

struct LiveRows {
    QSet<QString> chatIds;
    QHash<QString, QStringList> columns;
};

// Only one restore runs at a time: a second would take the first one's journal for an
// interrupted restore.
bool& restoreRunning() {
    static bool running = false;
    return running;
}

class RunningFlag {
public:
    RunningFlag() { restoreRunning() = true; }
    ~RunningFlag() { restoreRunning() = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
};

void applyFile(const QString& documents, const RestorePlan::FileWrite& write) {
    const QString target = documents + QLatin1Char('/') + write.target;
    const QString parent = target.left(target.lastIndexOf(QLatin1Char('/')));
    if (!QDir().mkpath(parent)) throw BackupError::of(Kind::Failed, QStringLiteral("cannot create ") + parent);
    if (write.source.isEmpty()) {
        recordfiles::write(target, write.bytes);
        return;
    }
    // The unpacked file lies on the same volume: moving it into place is one atomic rename.
    if (std::rename(QFile::encodeName(write.source).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString staged = target + QStringLiteral(".restoring");
        QFile::remove(staged);
        if (!QFile::copy(write.source, staged) ||
            std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(staged);
            throw BackupError::of(Kind::Failed, QStringLiteral("cannot write ") + write.target);
        }
    }
}

// The secure-store entry that holds a restore's keys from before its rows are committed until they
// are in place: with the journal's commit marker it tells a later start what is left to do.
const QString kPendingKeysEntry = QStringLiteral("restore_pending_keys");

// Writes the keys in place; answers whether every one of them was written.
QCoro::Task<bool> writeSecrets(std::shared_ptr<AppStores> stores, Json apiKeys, std::optional<QString> momentsKey) {
    SecureStore* secure = stores->secureStore();
    bool all = true;
    for (const Json& keys : apiKeys) {
        if (!secure) {
            logLine(QStringLiteral("恢复API密钥失败: no secure store"));
            co_return false;
        }
        // Fields the archive leaves empty keep the key the user has now.
        const QString configId = jsonString(keys, "configId");
        const QString entry = ApiConfigStore::secureEntry(configId);
        const auto existing = co_await secure->read(entry);
        Json merged = existing ? parseJson(*existing).value_or(Json::object()) : Json::object();
        if (!merged.is_object()) merged = Json::object();
        const Json fields = keys.value("keys", Json::object());
        for (auto it = fields.begin(); it != fields.end(); ++it) merged[it.key()] = *it;
        if (!co_await secure->write(entry, dumpCompact(merged))) {
            logLine(QStringLiteral("恢复API密钥失败: ") + configId);
            all = false;
        }
    }
    if (momentsKey && !co_await stores->preferences().saveMomentsUnsplashAccessKey(*momentsKey)) {
        logLine(QStringLiteral("恢复图片搜索密钥失败"));
        all = false;
    }
    co_return all;
}

bool carriesKeys(const RestorePlan& plan) { return !plan.apiKeys.empty() || plan.momentsAccessKey.has_value(); }

// The keys a restore writes after its commit: {"journal", "apiKeys": [{"configId", "keys"}], "moments"}.
Json pendingKeys(const QString& journalId, const RestorePlan& plan) {
    Json pending = Json::object();
    pending["journal"] = toStd(journalId);
    pending["apiKeys"] = Json::array();
    for (const auto& keys : plan.apiKeys)
        pending["apiKeys"].push_back(Json{{"configId", toStd(keys.configId)}, {"keys", keys.keys}});
    if (plan.momentsAccessKey) pending["moments"] = toStd(*plan.momentsAccessKey);
    return pending;
}

// Puts a restore's keys into the secure store before its rows are committed, so that whatever
// happens after the commit, the next start can still write them. Throws when they cannot be kept.
QCoro::Task<void> stagePendingKeys(std::shared_ptr<AppStores> stores, Json pending) {
    SecureStore* secure = stores->secureStore();
    if (!secure) {
        logLine(QStringLiteral("恢复API密钥失败: no secure store"));
        co_return;
    }
    if (!co_await secure->write(kPendingKeysEntry, dumpCompact(pending)))
        throw BackupError::of(Kind::Failed,
                              pickText("无法在系统钥匙串中保存 API 密钥", "cannot keep the API keys in the system keychain"));
}

// Writes staged keys into place, then drops the staged entry; answers whether all of it was done.
QCoro::Task<bool> applyPendingKeys(std::shared_ptr<AppStores> stores, Json pending) {
    std::optional<QString> moments;
    if (pending.contains("moments") && pending["moments"].is_string()) moments = jsonString(pending, "moments");
    if (!co_await writeSecrets(stores, pending.value("apiKeys", Json::array()), moments)) co_return false;
    SecureStore* secure = stores->secureStore();
    if (!secure) co_return true;
    co_return co_await secure->remove(kPendingKeysEntry);
}

// The keys a committed restore staged, written at the next start. False when they cannot be read or
// written: the person is told to enter them again.
QCoro::Task<bool> applyStagedKeys(std::shared_ptr<AppStores> stores, QString journalId) {
    SecureStore* secure = stores->secureStore();
    if (!secure) co_return false;
    const auto staged = co_await secure->read(kPendingKeysEntry);
    const Json pending = staged ? parseJson(*staged).value_or(Json::object()) : Json::object();
    if (jsonString(pending, "journal") != journalId) co_return false;
    co_return co_await applyPendingKeys(stores, pending);
}

// Drops the keys a restore staged that never committed.
QCoro::Task<void> dropPendingKeys(std::shared_ptr<AppStores> stores, QString journalId) {
    SecureStore* secure = stores->secureStore();
    if (!secure) co_return;
    const auto staged = co_await secure->read(kPendingKeysEntry);
    if (staged && jsonString(parseJson(*staged).value_or(Json::object()), "journal") == journalId)
        co_await secure->remove(kPendingKeysEntry);
}

}  // namespace

BackupRestorer::BackupRestorer(std::shared_ptr<AppStores> stores, ExtractLimits limits, Hooks hooks)
    : m_stores(std::move(stores)), m_limits(limits), m_hooks(std::move(hooks)) {}

QCoro::Task<BackupRestorer::Result> BackupRestorer::restore(QString archivePath, RestoreOptions options,
                                                            DetailedOptions detailed, std::optional<QString> password) {
    const auto stores = m_stores;
    const ExtractLimits limits = m_limits;
    const Hooks hooks = m_hooks;
    Result result;
    if (restoreRunning()) {
        result.kind = Kind::Failed;
        result.message = pickText("另一个恢复正在进行", "Another restore is running");
        co_return result;
    }
    const RunningFlag running;
    logLine(QStringLiteral("开始选择性恢复备份: ") + archivePath);
    // A journal left by a killed restore is settled before this one starts its own.
    co_await settleInterruptedRestore(stores, /*removeLeftovers=*/false);

    std::optional<RestoreJournal> journal;
    std::shared_ptr<RestorePlan> plan;
    RestoreOutcome outcome;
    bool committed = false;
    std::exception_ptr failure;
    // The unpacked archive may hold hundreds of thousands of files: it is removed on a worker.
    QString work;
    try {
        const QString documents = stores->documents().path();
        const BackupWorkRoot root(documents);
        work = root.freshFolder(QStringLiteral("restore"));
        const QString unpacked = work + QStringLiteral("/archive");
        BackupWorkRoot::makePrivateDirs(work, QStringLiteral("archive"));

        auto unpacking = recordfiles::offThread([archivePath, password, unpacked, limits]() {
            ZipExtractor archive(archivePath, password.value_or(QString()).toUtf8());
            auto index = std::make_shared<Json>(BackupPreviewer::readIndex(archive));
            archive.extract(
                unpacked, [](const ZipExtractor::Entry& e) { return e.name != QLatin1String("index.json"); }, limits);
            return index;
        });
        const std::shared_ptr<Json> index = co_await std::move(unpacking);
        logLine(QStringLiteral("备份文件解压完成"));

        RestoreInputs inputs;
        inputs.unpacked = unpacked;
        inputs.index = *index;
        inputs.options = options;
        inputs.detailed = detailed;
        inputs.documents = documents;
        PreferenceStore& prefs = stores->preferenceStore();
        for (BackupSection* section : stores->backupSections()) inputs.sections.push_back(section);
        for (const QString& key : RestorePlanner::preferenceKeys(inputs.sections))
            inputs.livePrefs[key] = prefs.get(key);
        auto reading = [tables = RestorePlanner::tables(inputs.sections)](DbHandle& db) {
            auto live = std::make_shared<LiveRows>();
            for (const Json& row : db.query("SELECT id FROM chats")) live->chatIds.insert(jsonText(row, "id"));
            for (const QString& table : tables)
                for (const Json& row : db.query("SELECT name FROM pragma_table_info(?)", {toStd(table)}))
                    live->columns[table] << jsonText(row, "name");
            return live;
        };
        const std::shared_ptr<LiveRows> live = co_await stores->database().run(std::move(reading));
        inputs.liveChatIds = live->chatIds;
        inputs.liveColumns = live->columns;

        auto planning =
            recordfiles::offThread([inputs]() { return std::make_shared<RestorePlan>(RestorePlanner(inputs).plan()); });
        plan = co_await std::move(planning);
        logLine(QStringLiteral("恢复计划: %1 个文件, %2 项设置, %3 类数据库记录")
                    .arg(plan->files.size())
                    .arg(plan->prefs.size())
                    .arg(plan->rows.steps.size()));

        // The journal goes down, durably, before the first live write.
        QStringList targets;
        for (const auto& write : plan->files) targets << write.target;
        std::vector<RestoreJournal::PriorPref> priors;
        for (const auto& write : plan->prefs) {
            priors.push_back({write.key, prefs.get(write.key)});
            outcome.priorPrefs.emplace(write.key, prefs.get(write.key));
        }
        outcome.files = targets;
        const QString journalId = newUuidV4();
        const QString journalFolder = root.journalFolder();
        const bool keys = carriesKeys(*plan);
        auto journaling = recordfiles::offThread([journalFolder, journalId, documents, targets, priors, keys]() {
            return std::make_shared<RestoreJournal>(
                RestoreJournal::write(journalFolder, journalId, documents, targets, priors, keys));
        });
        journal = *co_await std::move(journaling);

        auto filesWritten = std::make_shared<int>(0);
        auto writingFiles = recordfiles::offThread([plan, documents, hooks, filesWritten]() {
            for (const auto& write : plan->files) {
                applyFile(documents, write);
                ++*filesWritten;
                if (hooks.afterWrite) hooks.afterWrite(*filesWritten);
            }
            return true;
        });
        co_await std::move(writingFiles);
        int writes = *filesWritten;
        for (const auto& write : plan->prefs) {
            prefs.set(write.key, write.value);
            ++writes;
            if (hooks.afterWrite) hooks.afterWrite(writes);
        }
        if (!prefs.flush()) throw BackupError::of(Kind::Failed, pickText("无法写入设置", "cannot write the settings"));

        // The keys wait in the secure store; the rows and the journal's commit marker go in one
        // transaction, committed last.
        if (carriesKeys(*plan)) co_await stagePendingKeys(stores, pendingKeys(journalId, *plan));
        auto importing = [rows = plan->rows, journalId, before = hooks.beforeCommit](DbHandle& db) {
            return RestoreRows::apply(db, rows, journalId, before);
        };
        outcome.rows = co_await stores->database().run(std::move(importing));
        committed = true;
        if (hooks.afterCommit) hooks.afterCommit();
        logLine(QStringLiteral("数据库恢复完成: %1 个聊天, %2 条消息")
                    .arg(outcome.rows.chatIds.size())
                    .arg(outcome.rows.messages));
    } catch (...) {
        failure = std::current_exception();
    }

    if (!work.isEmpty()) {
        auto removing = recordfiles::offThread([work]() {
            if (QFileInfo::exists(work) && !QDir(work).removeRecursively())
                logLine(QStringLiteral("删除备份工作目录失败: ") + work);
            return true;
        });
        co_await std::move(removing);
    }

    if (committed) {
        // Past the commit nothing is undone: the staged keys go into place, then the marker and the
        // journal go. Keys that cannot be written yet stay staged with the journal for the next start.
        result.ok = true;
        try {
            bool keysWritten = true;
            if (carriesKeys(*plan)) keysWritten = co_await applyPendingKeys(stores, pendingKeys(journal->id(), *plan));
            if (keysWritten) {
                auto clearing = [](DbHandle& db) { RestoreRows::clearMarker(db); };
                co_await stores->database().run(std::move(clearing));
                journal->discard();
            } else {
                ToastUtils::showError(pickText("恢复的 API 密钥暂时无法写入系统钥匙串，下次启动时会再试一次",
                                               "The restored API keys could not be written to the system keychain "
                                               "yet; Vorel tries again at the next start"));
            }
        } catch (const std::exception& e) {
            // The marker or the journal left here is settled at the next start.
            logLine(QStringLiteral("恢复收尾失败: ") + errorText(e));
        }
        // Every store tells what the restore changed, as after any other write: open lists show
        // the restored records at once.
        for (const auto& keys : plan->apiKeys) outcome.apiKeyConfigs << keys.configId;
        outcome.momentsAccessKey = plan->momentsAccessKey.has_value();
        for (BackupSection* section : stores->backupSections()) section->announce(outcome);
        logLine(QStringLiteral("选择性恢复完成"));
    }
    if (failure && committed) logLine(QStringLiteral("恢复提交后出错: ") + errorText(failure));
    if (failure && !committed) {
        try {
            std::rethrow_exception(failure);
        } catch (const BackupError& e) {
            result.kind = e.kind();
            result.message = e.message();
        } catch (const std::exception& e) {
            result.kind = Kind::Failed;
            result.message = errorText(e);
        }
        logLine(QStringLiteral("恢复备份失败: ") + result.message);
        if (journal) {
            auto undoing = recordfiles::offThread([j = *journal]() {
                j.rollBackFiles();
                return true;
            });
            co_await std::move(undoing);
            journal->rollBackPreferences(stores->preferenceStore());
            co_await dropPendingKeys(stores, journal->id());
            journal->discard();
            logLine(QStringLiteral("恢复已回滚"));
        }
    }
    co_return result;
}

QCoro::Task<void> BackupRestorer::settleInterruptedRestore(std::shared_ptr<AppStores> stores, bool removeLeftovers) {
    try {
        const BackupWorkRoot root(stores->documents().path());
        const QString folder = root.journalFolder();
        if (const auto journal = RestoreJournal::load(folder)) {
            const QString id = journal->id();
            auto checking = [id](DbHandle& db) { return RestoreRows::isCommitted(db, id); };
            const bool committed = co_await stores->database().run(std::move(checking));
            if (committed) {
                // Keys staged before the commit and not yet in place are written now.
                bool keysWritten = true;
                if (journal->keysStaged()) keysWritten = co_await applyStagedKeys(stores, id);
                if (!keysWritten)
                    ToastUtils::showError(pickText("上次恢复的 API 密钥无法写入系统钥匙串，请在 API 配置中重新填写",
                                                   "The API keys of the last restore could not be written to the system "
                                                   "keychain; enter them again in the API configurations"));
                auto clearing = [](DbHandle& db) { RestoreRows::clearMarker(db); };
                co_await stores->database().run(std::move(clearing));
                logLine(QStringLiteral("上次恢复已提交，保留恢复结果"));
            } else {
                co_await dropPendingKeys(stores, id);
                auto undoing = recordfiles::offThread([j = *journal]() {
                    j.rollBackFiles();
                    return true;
                });
                co_await std::move(undoing);
                journal->rollBackPreferences(stores->preferenceStore());
                logLine(QStringLiteral("上次恢复未完成，已回滚到恢复前的状态"));
            }
            journal->discard();
        } else if (QFileInfo::exists(folder)) {
            // A journal that was never completed: nothing was written after it.
            QDir(folder).removeRecursively();
        }
        if (removeLeftovers) {
            // Left by a killed operation, possibly huge: removed on a worker.
            auto removing = recordfiles::offThread([root]() {
                root.removeLeftovers();
                return true;
            });
            co_await std::move(removing);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("处理未完成的恢复失败: ") + errorText(e));
    }
}

}  // namespace vorel
