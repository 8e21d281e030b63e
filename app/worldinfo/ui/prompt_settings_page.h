#pragma once

#include "core/json.h"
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
// the whole map at once. Overrides that cannot be read are not lost: the page lists the templates
// without them and keeps the stored text in a file before anything replaces it.
class VOREL_EXPORT PromptSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit PromptSettingsPage(PromptStore& store, QWidget* parent = nullptr);

    [[nodiscard]] const Json& customPrompts() const { return m_customPrompts; }

    QCoro::Task<void> editPrompt(PromptKey key);
    QCoro::Task<void> showResetConfirmDialog();

    [[nodiscard]] static QString displayName(PromptKey key);
    [[nodiscard]] static QString description(PromptKey key);
    // The template's picture in the application's icon set.
    [[nodiscard]] static PaintedIcon icon(PromptKey key);

private:
    void loadCustomPrompts();
    // Stores the map; false (after an error toast) when it could not be.
    bool store();
    void rebuild();

    PromptStore& m_store;
    Json m_customPrompts = Json::object();
    // The stored text that could not be read, until it has been kept in a file.
    std::optional<QString> m_unreadable;
    QVBoxLayout* m_list;
};

}  // namespace vorel
