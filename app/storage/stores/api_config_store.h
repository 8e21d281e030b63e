#pragma once

#include "core/completer.h"
#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vorel {

class BackupSection;
class ApiConfigStoreBackup;

class PreferenceStore;
class SecureStore;

// The API configurations with their secrets. The keys of a configuration live in the secure store
// under the configuration's id; the stored list keeps its shape with those values empty and the
// readers fill them in again. Every write is an edit of the list as it is stored when the write
// runs (by id, or an edit of the whole list run here), one write after another; nobody writes back
// a list read earlier. Announces each configuration added, changed (its stored record or its keys)
// or removed, by its id.
class VOREL_EXPORT ApiConfigStore final : public QObject {
    Q_OBJECT
public:
    // `secrets` may be null: keys then cannot be kept and a list with keys is not saved.
    ApiConfigStore(PreferenceStore& prefs, SecureStore* secrets, QObject* parent = nullptr);
    ~ApiConfigStore() override;

    // The configurations with their keys filled in. Without a stored list: one built-in
    // configuration (not stored). Throws StorageError on an unreadable list.
    [[nodiscard]] QCoro::Task<Json> getApiConfigs() const;
    using ListEdit = std::function<bool(Json& configs)>;
    using RecordEdit = std::function<bool(Json& config)>;
    // Runs `edit` on the configurations as stored now, keys filled in (the built-in one when none
    // is stored), and stores the result when it answers true: every key into the secure store, the
    // list with those values empty. `edit` may run more than once (again on the newer list when
    // the stored list changed while the keys were written) and touches nothing but the list.
    // False when nothing was written: the edit declined, the stored list cannot be read, or a key
    // cannot be stored securely.
    [[nodiscard]] QCoro::Task<bool> editApiConfigs(ListEdit edit);
    // The configuration replaces the stored one of its id where it stands, else joins at the end.
    [[nodiscard]] QCoro::Task<bool> putApiConfig(Json config);
    // False when no configuration has that id or the edit declines.
    [[nodiscard]] QCoro::Task<bool> editApiConfig(QString configId, RecordEdit edit);
    [[nodiscard]] QCoro::Task<bool> removeApiConfig(QString configId);
    // The active configuration, else the first; throws StorageError "No API configs" when none.
    [[nodiscard]] QCoro::Task<Json> getDefaultApiConfig() const;
    // The first active configuration, else an empty object.
    [[nodiscard]] QCoro::Task<Json> getActiveApiConfig() const;
    // The configuration of `configId` when there is one, else the active one.
    [[nodiscard]] QCoro::Task<Json> getConfigOrActive(std::optional<QString> configId) const;
    // Fills the keys of one configuration (by its id) in from the secure store.
    [[nodiscard]] QCoro::Task<Json> withApiKeys(Json config) const;

    // The configuration without its keys (what a chat record may carry).
    [[nodiscard]] static Json withoutApiKeys(Json config);
    [[nodiscard]] static const QStringList& apiKeyFields();
    // The secure-store entry holding the keys of one configuration: a JSON object from key field
    // to key.
    [[nodiscard]] static QString secureEntry(const QString& configId);
    [[nodiscard]] static Json defaultApiConfigs();

    // What the family writes into a backup archive and how it merges one back.
    [[nodiscard]] BackupSection& backupSection();
signals:
    void apiConfigChanged(const QString& id, vorel::StoreChanges kinds);

private:
    // Moves every key into the secure store and writes the list with those values empty, unless
    // the stored text is no longer `expected` (nothing is written then). Nothing when a key cannot
    // be stored securely; else whether the list was written.
    [[nodiscard]] QCoro::Task<std::optional<bool>> storeList(Json configs, std::optional<QString> expected);
    // Waits for the writes asked for before; the returned handle holds the turn until it goes.
    [[nodiscard]] QCoro::Task<std::shared_ptr<Completer<bool>>> takeWriteTurn();

    PreferenceStore& m_prefs;
    SecureStore* m_secrets;
    std::shared_ptr<Completer<bool>> m_lastWrite;
    ChangeNotices<QString> m_notices;

    friend class ApiConfigStoreBackup;
    std::unique_ptr<ApiConfigStoreBackup> m_backup;
};

// The element of `list` whose `id` equals `id`, else `fallback`.
[[nodiscard]] VOREL_EXPORT Json findRecordById(const Json& list, const QString& id, const Json& fallback);

}  // namespace vorel
