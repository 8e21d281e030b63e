/*
 * Copies a chat's memory and knowledge files aside before a turn rewrites them, and puts them back
 * when the user undoes that turn. createStateBackup records a backup path and an existed flag for
 * each file it copies; they live in the shared ChatSessionState, next to a snapshot of the
 * notebook rows. Undo runs from confirmAndUndo through handleUndo, which aborts the request and
 * rolls back the messages, to a prompt shown only if a backup differs from the present data.
 * Restoring and deleting both end in deleteUndoStateBackup, which clears the folder and the
 * recorded state.
 */
#include "chat/turn/undo_backups.h"

#include "chat/session/chat_session.h"
#include "chat/session/chat_session_host.h"
#include "chat/turn/chat_session_state.h"
#include "chat/turn/chat_turn_engine.h"
#include "chat/turn/model_request.h"
#include "chat/turn/turn_driver.h"
#include "core/crypto.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/db/db_service.h"
#include "storage/safe_path.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/notebook_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace vorel {

namespace {

// Execute permission belongs here as well because on Unix a folder cannot be entered without it.
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Throws when no provider is registered, so memoryFilePath and knowledgeFilePath can throw as well
// as return nullopt. createStateBackup and restoreStateBackup catch that themselves;
// hasRestorableStateBackup leaves it to promptRestoreStateBackupIfNeeded.
QString documentsFolder() {
    PathProvider* paths = plugin<PathProvider>();
    if (!paths) throw std::runtime_error("documents folder unavailable");
    return paths->documentsPath();
}

// Creates `path` when missing and keeps it readable by its owner only.
bool makePrivateDir(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(path, kOwnerOnly);
    return true;
}

// Byte copy of `source` over `target`, replacing it in one step so a reader never sees half a file.
void copyOver(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()).toStdString());
    const QByteArray bytes = in.readAll();
    in.close();
    // QSaveFile puts its temporary file beside the target, so the folder has to exist before open.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile out(target);
    // The checks run left to right: only a completely written file reaches commit, which moves it
    // over the target. If one fails, the previous target stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()).toStdString());
}

void removeIfExists(const QString& path) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(QStringLiteral("cannot delete %1").arg(path).toStdString());
}

// Backs up one source: records the backup path and whether the source existed, then copies it, or
// removes a copy an earlier turn left behind so that a stale file can never be restored.
void backupOne(const QString& source, const QString& backupPath, std::optional<QString>& pathField,
               bool& existedField) {
    // The path is recorded even when the source is missing. A set path with existedField false
    // means "there was no file", and undoing then deletes whatever the turn created; an unset path
    // means the source was not backed up at all.
    pathField = backupPath;
    existedField = QFileInfo(source).isFile();
    if (existedField)
        copyOver(source, backupPath);
    else
        removeIfExists(backupPath);
}

// Whether one backed-up file differs from the file now: a changed or vanished file when it existed
// at backup time (an unreadable copy never counts), or a file that appeared since.
bool fileRestorable(const std::optional<QString>& backupPath, bool existed, const QString& current) {
    if (!backupPath) return false;
    if (!existed) return QFileInfo::exists(current);
    const auto backupDigest = UndoBackups::digestFileIfExists(*backupPath);
    if (!backupDigest) return false;
    // Both sides are optionals, so a current file that is gone or unreadable (nullopt) differs
    // from any digest and counts as restorable.
    return backupDigest != UndoBackups::digestFileIfExists(current);
}

// Equal sizes plus every snapshot key found with an equal value means equal sets, since object
// keys are unique. The size check catches added rows: snapshot {a:"1"} against current {a:"1",
// b:"2"} would pass the loop, but 1 != 2 already returns false.
bool sameRows(const Json& snapshot, const Json& current) {
    if (snapshot.size() != current.size()) return false;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        const auto found = current.find(it.key());
        if (found == current.end() || *found != it.value()) return false;
    }
    return true;
}

}  // namespace

UndoBackups::UndoBackups(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session)
    : TurnComponent(engine, state, session) {}

// ---- Paths ----

std::optional<QString> UndoBackups::undoDirPath() const {
    // A missing provider or an empty temporary path gives nullopt instead of a throw. Without the
    // empty check, the joined path would start at the file system root.
    PathProvider* paths = plugin<PathProvider>();
    if (!paths || paths->temporaryPath().isEmpty()) return std::nullopt;
    return SafePath::child(paths->temporaryPath() + QLatin1Char('/') + QLatin1String(kUndoFolderName), m_state.chatId(),
                           {}, "chat id");
}

std::optional<QString> UndoBackups::getUndoBackupDir() const {
    const auto dir = undoDirPath();
    if (!dir) return std::nullopt;
    // The shared parent folder is created and restricted first, then the chat's own. A single
    // mkpath on the inner folder would also create the parent, but leave it with default
    // permissions.
    if (!makePrivateDir(QFileInfo(*dir).absolutePath()) || !makePrivateDir(*dir)) return std::nullopt;
    return dir;
}

std::optional<QString> UndoBackups::memoryFilePath() const {
    return SafePath::child(documentsFolder() + QStringLiteral("/memories"), m_state.chatId(), QStringLiteral(".json"),
                           "chat id");
}

// Empty when the chat has no memory knowledge book; callers test for that before they ask for
// knowledgeFilePath.
QString UndoBackups::memoryKbFile() const { return jsonText(m_state.chatRecord, "memory_kb_file"); }

// One book has two files told apart by `suffix`: empty for the text, ".vector.json" for the
// vectors. Backup, comparison and restore must pass the same suffixes, or a copy would be compared
// with or written over the wrong file.
std::optional<QString> UndoBackups::knowledgeFilePath(const QString& suffix) const {
    return SafePath::child(documentsFolder() + QStringLiteral("/vectorBook"), memoryKbFile(), suffix, "knowledge book");
}

// ---- Backup ----

void UndoBackups::resetUndoBackupState() {
    m_state.undoMemoryBackupPath.reset();
    m_state.undoKbContentBackupPath.reset();
    m_state.undoKbVectorBackupPath.reset();
    m_state.undoMemoryExisted = false;
    m_state.undoKbContentExisted = false;
    m_state.undoKbVectorExisted = false;
    m_state.roleNotebookSnapshot.reset();
}

// Sources are handled in the order memory, book text, book vectors. A failure is logged and skips
// the sources after it, whose fields keep what they held before the call, so the turn goes on
// without those backups. Fields of sources that were not asked for are not touched either;
// resetUndoBackupState is what clears them.
QCoro::Task<void> UndoBackups::createStateBackup(bool knowledgeText, bool knowledgeVectors, bool memory) {
    try {
        const auto dir = getUndoBackupDir();
        if (!dir) throw std::runtime_error("no undo folder for this chat");
        const QString folder = *dir + QLatin1Char('/');
        if (memory) {
            const auto source = memoryFilePath();
            if (!source) throw std::runtime_error("no memory file for this chat");
            backupOne(*source, folder + QLatin1String(kMemoryBackupName), m_state.undoMemoryBackupPath,
                      m_state.undoMemoryExisted);
        }
        // A chat without a book is no error: the knowledge part is skipped and its paths stay as
        // they were.
        if ((knowledgeText || knowledgeVectors) && !memoryKbFile().isEmpty()) {
            if (knowledgeText) {
                const auto source = knowledgeFilePath({});
                if (!source) throw std::runtime_error("unusable knowledge book name");
                backupOne(*source, folder + QLatin1String(kKbContentBackupName), m_state.undoKbContentBackupPath,
                          m_state.undoKbContentExisted);
            }
            if (knowledgeVectors) {
                const auto source = knowledgeFilePath(QStringLiteral(".vector.json"));
                if (!source) throw std::runtime_error("unusable knowledge book name");
                backupOne(*source, folder + QLatin1String(kKbVectorBackupName), m_state.undoKbVectorBackupPath,
                          m_state.undoKbVectorExisted);
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error creating state backup: ") + errorText(e));
    }
    co_return;
}

// ---- Undo ----

QCoro::Task<void> UndoBackups::confirmAndUndo(QString messageId) {
    ChatSessionHost::Question question;
    question.title = pickText("确认撤销？", "Confirm undo?");
    question.text = pickText("这将删除最后一条AI回复，你的输入会回到输入框。", "This will delete the last AI reply. ");
    question.choices = {{pickText("取消", "Cancel")}, {pickText("撤销", "Undo"), true}};
    auto ask = person().confirm(std::move(question));
    const bool confirmed = co_await std::move(ask);
    if (!confirmed) co_return;
    auto undo = handleUndo(messageId);
    co_await std::move(undo);
}

QCoro::Task<void> UndoBackups::handleUndo(QString messageId) {
    // Set before the first suspension, so code that runs while the abort is awaited already sees
    // that an undo is under way.
    m_state.undoTriggered = true;

    QString userId;
    QString userContent;
    const Json& messages = m_state.messages();
    int index = -1;
    for (int i = 0; i < int(messages.size()); ++i) {
        if (jsonText(messages[size_t(i)], "id") == messageId) {
            index = i;
            break;
        }
    }
    // Walks back from the reply to the nearest user message. With user u1, reply a1, user u2,
    // reply a2 and messageId a2, index is 3 and the walk stops at 2, giving u2. If the id is not
    // found, index stays -1, the loop starts at -2 and never runs, and both strings stay empty.
    for (int i = index - 1; i >= 0; --i) {
        const Json& m = messages[size_t(i)];
        if (jsonText(m, "role") == QLatin1String("user")) {
            userId = jsonText(m, "id");
            userContent = jsonText(m, "content");
            break;
        }
    }

    // The user's id and text were copied out above because the message list may change while this
    // is awaited. Rollback waits for the abort to finish, and the restore prompt comes after the
    // rollback.
    auto abort = m_engine.driver().abortCurrentRequest();
    co_await std::move(abort);
    m_engine.request().handleRollback(messageId, userContent, userId);
    auto prompt = promptRestoreStateBackupIfNeeded();
    co_await std::move(prompt);
}

QCoro::Task<void> UndoBackups::promptRestoreStateBackupIfNeeded() {
    try {
        auto check = hasRestorableStateBackup();
        const bool restorable = co_await std::move(check);
        if (!restorable) co_return;
        ChatSessionHost::Question question;
        question.title = pickText("恢复撤销备份？", "Restore undo backup?");
        question.text = pickText("检测到撤销备份中有可恢复的数据。如果恢复，数据将回滚到发送此请求之前。",
                                 "Restorable data is detected in the undo backup. If restored, data will be rolled "
                                 "back to before this request was sent.");
        question.choices = {{pickText("取消", "Cancel")},
                            {pickText("删除撤销备份", "Delete undo backup"), true},
                            {pickText("恢复", "Restore")}};
        auto ask = person().choose(std::move(question));
        const int answer = co_await std::move(ask);
        // The answer is the position in question.choices, so reordering the choices means changing
        // these numbers too. Anything but 1 or 2 counts as cancel, which leaves the files and
        // recorded paths in place.
        const StateBackupAction action = answer == 1   ? StateBackupAction::deleteBackup
                                         : answer == 2 ? StateBackupAction::restore
                                                       : StateBackupAction::cancel;
        switch (action) {
        case StateBackupAction::restore: {
            auto restore = restoreStateBackup();
            const RestoreResult result = co_await std::move(restore);
            if (result.memoryRestored)
                person().notify(ChatSessionHost::Notice::info,
                                pickText("撤销：长期记忆已恢复", "Undo: long-term memory restored"));
            if (result.knowledgeRestored)
                person().notify(ChatSessionHost::Notice::info,
                                pickText("撤销：知识库已恢复", "Undo: knowledge base restored"));
            if (result.notebookRestored)
                person().notify(ChatSessionHost::Notice::info,
                                pickText("撤销：角色记事本已恢复", "Undo: role notebook restored"));
            deleteUndoStateBackup();
            break;
        }
        case StateBackupAction::deleteBackup:
            deleteUndoStateBackup();
            break;
        case StateBackupAction::cancel:
            break;
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error in restore state backup prompt: ") + errorText(e));
    }
}

// Builds the form that sameRows compares: an object whose values are all strings. A snapshot value
// that is not a string would therefore never match. If a key occurs twice, the later row wins; a
// result that is not an array gives an empty object.
QCoro::Task<Json> UndoBackups::readCharacterRows(NotebookStore& db, QString chatId) {
    auto load = db.getKvDataByCategory(chatId, QStringLiteral("character"));
    const Json rows = co_await std::move(load);
    Json map = Json::object();
    if (!rows.is_array()) co_return map;
    for (const Json& row : rows) {
        const QString key = jsonText(row, "key");
        if (key.isEmpty()) continue;
        map[toStd(key)] = toStd(jsonText(row, "value"));
    }
    co_return map;
}

// Stops at the first source that differs, and changes nothing itself. The notebook comes last, as
// the only source that has to be read from the database.
QCoro::Task<bool> UndoBackups::hasRestorableStateBackup() {
    if (m_state.undoMemoryBackupPath) {
        const auto current = memoryFilePath();
        if (current && fileRestorable(m_state.undoMemoryBackupPath, m_state.undoMemoryExisted, *current))
            co_return true;
    }
    if (!memoryKbFile().isEmpty()) {
        const auto text = knowledgeFilePath({});
        if (text && fileRestorable(m_state.undoKbContentBackupPath, m_state.undoKbContentExisted, *text))
            co_return true;
        const auto vectors = knowledgeFilePath(QStringLiteral(".vector.json"));
        if (vectors && fileRestorable(m_state.undoKbVectorBackupPath, m_state.undoKbVectorExisted, *vectors))
            co_return true;
    }
    if (m_state.roleNotebookSnapshot) {
        // Copied before the read suspends, so a reset of the state in the meantime cannot take the
        // snapshot away from the comparison.
        const Json snapshot = *m_state.roleNotebookSnapshot;
        auto read = readCharacterRows(m_state.stores->notebook(), m_state.chatId());
        const Json current = co_await std::move(read);
        if (!sameRows(snapshot, current)) co_return true;
    }
    co_return false;
}

// Puts back each source that has a backup and flags those it touched, for the caller's notices.
// The existed flag picks the direction: true copies the backup over the file, false deletes a file
// that appeared since. A throw stops the remaining steps and the caller gets all flags false.
QCoro::Task<UndoBackups::RestoreResult> UndoBackups::restoreStateBackup() {
    RestoreResult result;
    try {
        if (m_state.undoMemoryBackupPath) {
            const auto target = memoryFilePath();
            if (!target) throw std::runtime_error("no memory file for this chat");
            if (m_state.undoMemoryExisted) {
                // A copy that went missing is skipped: there is nothing to put back.
                if (QFileInfo::exists(*m_state.undoMemoryBackupPath)) {
                    copyOver(*m_state.undoMemoryBackupPath, *target);
                    result.memoryRestored = true;
                }
            } else if (QFileInfo::exists(*target)) {
                removeIfExists(*target);
                result.memoryRestored = true;
            }
        }
        const bool hasBook = !memoryKbFile().isEmpty();
        const auto restoreBookFile = [&](const std::optional<QString>& backup, bool existed, const QString& suffix) {
            if (!backup || !hasBook) return;
            const auto target = knowledgeFilePath(suffix);
            if (!target) throw std::runtime_error("unusable knowledge book name");
            if (existed) {
                copyOver(*backup, *target);
                result.knowledgeRestored = true;
            } else if (QFileInfo::exists(*target)) {
                removeIfExists(*target);
                result.knowledgeRestored = true;
            }
        };
        restoreBookFile(m_state.undoKbContentBackupPath, m_state.undoKbContentExisted, {});
        restoreBookFile(m_state.undoKbVectorBackupPath, m_state.undoKbVectorExisted, QStringLiteral(".vector.json"));

        if (m_state.roleNotebookSnapshot) {
            const Json snapshot = *m_state.roleNotebookSnapshot;
            const QString chatId = m_state.chatId();
            auto read = readCharacterRows(m_state.stores->notebook(), chatId);
            const Json current = co_await std::move(read);
            if (!sameRows(snapshot, current)) {
                NotebookStore& db = m_state.stores->notebook();
                const QString category = QStringLiteral("character");
                // Rows added since the snapshot are deleted first, then every snapshot row is
                // written back. With snapshot {a:"1"} and current {a:"2", b:"3"}, b is deleted and
                // a is set to "1". The loop runs over the local copy, so the deletions do not
                // disturb it.
                for (auto it = current.begin(); it != current.end(); ++it) {
                    if (snapshot.contains(it.key())) continue;
                    auto del = db.deleteKvDataByKey(chatId, category, toQ(it.key()));
                    co_await std::move(del);
                }
                for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
                    // A string is stored as its plain text; dumping it as JSON would add quotes to
                    // the stored value.
                    const QString value =
                        it.value().is_string() ? toQ(it.value().get<std::string>()) : dumpCompact(it.value());
                    auto set = db.setKvData(chatId, category, toQ(it.key()), value);
                    co_await std::move(set);
                }
                result.notebookRestored = true;
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error restoring state backup: ") + errorText(e));
        co_return RestoreResult{};
    }
    co_return result;
}

void UndoBackups::deleteUndoStateBackup() {
    try {
        for (const auto* field :
             {&m_state.undoMemoryBackupPath, &m_state.undoKbContentBackupPath, &m_state.undoKbVectorBackupPath}) {
            if (*field) removeIfExists(**field);
        }
        // Uses undoDirPath, not getUndoBackupDir, because the latter would create the folder just
        // to have it removed.
        if (const auto dir = undoDirPath(); dir && QFileInfo(*dir).isDir()) {
            if (!QDir(*dir).removeRecursively()) throw std::runtime_error("cannot remove the undo folder");
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Error deleting undo state backup: ") + errorText(e));
    }
    // Outside the try block, so the state is cleared even when a deletion failed. With no paths
    // and no snapshot left, hasRestorableStateBackup finds nothing and the prompt does not come up
    // again for this turn.
    resetUndoBackupState();
}

std::optional<QString> UndoBackups::digestFileIfExists(const QString& filePath) {
    QFile file(filePath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure through its result, as an empty array is also what an empty
    // file gives. Checking error() keeps the two apart: an empty file has a digest, a failed read
    // has none.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return QString::fromLatin1(crypto::md5(bytes).toHex());
}

}  // namespace vorel
