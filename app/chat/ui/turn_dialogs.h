#pragma once

#include "chat/turn/undo_backups.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vorel {

class ChatTurnEngine;

// The dialogs through which a chat turn asks the person at the screen: the turn engine only holds
// seams (headless answers by default); the chat page installs these.
class TurnDialogs final {
public:
    TurnDialogs() = delete;

    // Fills the engine's dialog seams with the dialogs below.
    static void install(ChatTurnEngine& engine);

    // Before a rewrite: nullopt (cancelled), {"undo": true}, or {"confirmed": true,
    // "rewriteSuggestion": trimmed text, "memoryAsReference": bool}.
    [[nodiscard]] static QCoro::Task<std::optional<Json>> adviceDialog(bool memoryReference, bool offerRevert);
    // The new topic's title: nullopt (cancelled) or {"title": text or null, "clearIndex": bool}.
    [[nodiscard]] static QCoro::Task<std::optional<Json>> topicDialog(bool persistentMemoryOn,
                                                                      std::optional<QString> descriptionText,
                                                                      std::optional<QString> subtitle);
    // Whether the archived messages are to be summarised.
    [[nodiscard]] static QCoro::Task<bool> summaryDialog();
    [[nodiscard]] static QCoro::Task<bool> confirmUndo();
    [[nodiscard]] static QCoro::Task<UndoBackups::StateBackupAction> restorePrompt();
};

}  // namespace vorel
