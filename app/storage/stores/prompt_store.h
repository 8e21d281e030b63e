#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QObject>
#include <optional>

namespace vorel {

class PreferenceStore;

// The prompts the user adds to or changes in the built-in ones: the injected prompts (a list of
// records with clock-made ids) and the prompt overrides (`custom_prompts`, a map from prompt key to
// text). Announces each injected prompt by its id and each override by its key.
class VOREL_EXPORT PromptStore final : public QObject {
    Q_OBJECT
public:
    explicit PromptStore(PreferenceStore& prefs, QObject* parent = nullptr);
    ~PromptStore() override;

    [[nodiscard]] Json getInjectedPrompts() const;
    // Every write below answers whether the preference file could be written.
    bool saveInjectedPrompts(const Json& prompts);
    // Gives the prompt a fresh clock-made id and appends it.
    bool addInjectedPrompt(Json prompt);
    // Replaces the prompt of the same id; false when there is none.
    bool updateInjectedPrompt(const Json& prompt);
    bool deleteInjectedPrompt(const QString& promptId);
    bool reorderInjectedPrompts(const Json& prompts);

    // Throws StorageError when the stored text cannot be read.
    [[nodiscard]] Json getCustomPrompts() const;
    // The stored text as it is (nothing when the key is missing), for keeping an unreadable one.
    [[nodiscard]] std::optional<QString> customPromptsText() const;
    bool saveCustomPrompts(const Json& prompts);

signals:
    void injectedPromptChanged(const QString& id, vorel::StoreChanges kinds);
    void customPromptChanged(const QString& key, vorel::StoreChanges kinds);

private:
    PreferenceStore& m_prefs;
    ChangeNotices<QString> m_injectedNotices;
    ChangeNotices<QString> m_customNotices;
};

}  // namespace vorel
