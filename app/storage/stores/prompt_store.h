#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"
#include "storage/stores/preference_record_list.h"

#include <QObject>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class PromptStoreBackup;

class PreferenceStore;

// The prompts the user adds to or changes in the built-in ones: the injected prompts (a list of
// records with clock-made ids) and the prompt overrides (`custom_prompts`, a map from prompt key to
// text). Every write changes what is stored at that moment, by id or key, or by an edit run here;
// nobody writes back a list read earlier. Announces each injected prompt by its id and each
// override by its key.
class VOREL_EXPORT PromptStore final : public QObject {
    Q_OBJECT
public:
    explicit PromptStore(PreferenceStore& prefs, QObject* parent = nullptr);
    ~PromptStore() override;

    using ListEdit = PreferenceRecordList::ListEdit;

    // An empty list also for a stored text that cannot be read.
    [[nodiscard]] Json getInjectedPrompts() const;
    // Every write below answers whether the preference file was written (false also when there was
    // nothing to change, or the stored list cannot be read: it is then kept as it is).
    // Gives the prompt a fresh clock-made id and appends it.
    bool addInjectedPrompt(Json prompt);
    // Replaces the prompt of the same id; false when there is none.
    bool updateInjectedPrompt(const Json& prompt);
    bool deleteInjectedPrompt(const QString& promptId);
    // The stored prompts in the order of `ids`; prompts it does not name follow in their order.
    bool reorderInjectedPrompts(const QStringList& ids);
    // For a change of several prompts at once (an import, a migration): `edit` gets the list as
    // stored now.
    bool editInjectedPrompts(const ListEdit& edit);

    // Throws StorageError when the stored text cannot be read.
    [[nodiscard]] Json getCustomPrompts() const;
    // The stored text as it is (nothing when the key is missing), for keeping an unreadable one.
    [[nodiscard]] std::optional<QString> customPromptsText() const;
    // Sets the override of one prompt key (nothing: removes it). False when the stored overrides
    // cannot be read (they are kept as they are) or the file could not be written.
    bool setCustomPrompt(const QString& key, const std::optional<QString>& text);
    // Removes every override, also stored text that cannot be read.
    bool clearCustomPrompts();

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void injectedPromptChanged(const QString& id, vorel::StoreChanges kinds);
    void customPromptChanged(const QString& key, vorel::StoreChanges kinds);

private:
    // Writes `prompts` as the overrides and announces each key that differs from `before`.
    bool writeCustomPrompts(const Json& before, const Json& prompts);
    // Announces each override that differs between the two maps.
    void announceOverrides(const Json& before, const Json& now);

    PreferenceStore& m_prefs;
    ChangeNotices<QString> m_injectedNotices;
    ChangeNotices<QString> m_customNotices;
    PreferenceRecordList m_injected;

    friend class PromptStoreBackup;
    std::unique_ptr<PromptStoreBackup> m_backup;
};

}  // namespace vorel
