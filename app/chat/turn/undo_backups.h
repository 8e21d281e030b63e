#pragma once

#include "chat/turn/turn_component.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

class NotebookStore;

// Backups of the memory state taken before extraction, and undo of the last turn.
//
// Memory extraction writes outside the message list: the chat's memory file, or its memory
// knowledge book with the vector side file, and the role notebook. Just before those writes the
// turn copies the files byte for byte into the chat's undo folder (under the application's private
// temporary folder, never a shared one) and the notebook update keeps its rows in memory. After an
// undo, a backup that differs from the current state is offered for restoring.
class UndoBackups final : public TurnComponent {
public:
    enum class StateBackupAction { restore, deleteBackup, cancel };
    struct RestoreResult {
        bool memoryRestored = false;
        bool knowledgeRestored = false;
        bool notebookRestored = false;
    };

    UndoBackups(ChatTurnEngine& engine, ChatSessionState& state, ChatSession& session);

    // Copies what memory extraction is about to write; never throws.
    [[nodiscard]] QCoro::Task<void> createStateBackup(bool knowledgeText, bool knowledgeVectors, bool memory);
    // Forgets the backup of the previous turn (paths, existed flags, notebook snapshot).
    void resetUndoBackupState();
    // The chat's undo folder, created (private to the user) when missing; nullopt when there is no
    // temporary folder or the chat id cannot name a folder.
    [[nodiscard]] std::optional<QString> getUndoBackupDir() const;

    // Asks (through the session's host) before it undoes; unanswered, nothing happens.
    [[nodiscard]] QCoro::Task<void> confirmAndUndo(QString messageId);
    [[nodiscard]] QCoro::Task<void> handleUndo(QString messageId);
    [[nodiscard]] QCoro::Task<void> promptRestoreStateBackupIfNeeded();
    [[nodiscard]] QCoro::Task<bool> hasRestorableStateBackup();
    [[nodiscard]] QCoro::Task<RestoreResult> restoreStateBackup();
    void deleteUndoStateBackup();
    // Lower-case hexadecimal MD5 of the file's bytes; nullopt when it is missing or unreadable.
    [[nodiscard]] static std::optional<QString> digestFileIfExists(const QString& filePath);

    // The character rows of the chat's notebook as key → value (rows without a key left out).
    [[nodiscard]] static QCoro::Task<Json> readCharacterRows(NotebookStore& db, QString chatId);

    static constexpr const char* kUndoFolderName = "vorel_undo";
    static constexpr const char* kMemoryBackupName = "memory.json";
    static constexpr const char* kKbContentBackupName = "kb_content";
    static constexpr const char* kKbVectorBackupName = "kb_vector.json";

private:
    // The undo folder's path without creating it.
    [[nodiscard]] std::optional<QString> undoDirPath() const;
    // Source files of the chat; nullopt when the name cannot be used safely.
    [[nodiscard]] std::optional<QString> memoryFilePath() const;
    [[nodiscard]] std::optional<QString> knowledgeFilePath(const QString& suffix) const;
    [[nodiscard]] QString memoryKbFile() const;
};

}  // namespace vorel
