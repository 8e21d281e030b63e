#pragma once

#include "core/json.h"
#include "core/ui/list_follower.h"
#include "core/ui/painted_icon.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_key.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace vorel {

class PromptStore;

// The prompt template settings: the 32 templates a person may override, each marked while it is,
// an editor per template, and a reset of every override after typing "reset". Each change stores
// one override (the reset clears them all), and the marks follow the store, whoever wrote it.
// Overrides that cannot be read are not lost: the page lists the templates without them and keeps
// the stored text in a file before anything replaces it.
class VOREL_EXPORT PromptSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit PromptSettingsPage(PromptStore& store, QWidget* parent = nullptr);

    // Prompt key to override text, as listed.
    [[nodiscard]] Json customPrompts() const;

    QCoro::Task<void> editPrompt(PromptKey key);
    QCoro::Task<void> showResetConfirmDialog();

    [[nodiscard]] static QString displayName(PromptKey key);
    [[nodiscard]] static QString description(PromptKey key);
    // The template's picture in the application's icon set.
    [[nodiscard]] static PaintedIcon icon(PromptKey key);

private:
    [[nodiscard]] ListFollower<Json>::Rules listRules();
    // Keeps stored overrides that cannot be read in a file and clears them, so that a write may
    // replace them; false (after an error toast) when they could not be kept.
    bool keepUnreadable();
    void rebuild();

    PromptStore& m_store;
    // The overrides as stored: {"key", "text"} each.
    ListFollower<Json> m_overrides;
    // The stored text that could not be read, until it has been kept in a file.
    std::optional<QString> m_unreadable;
    QVBoxLayout* m_list;
};

}  // namespace vorel
