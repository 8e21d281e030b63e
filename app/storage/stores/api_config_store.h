#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/stores/change_notices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <optional>

namespace vorel {

class PreferenceStore;
class SecureStore;

// The API configurations with their secrets. The keys of a configuration live in the secure store
// under the configuration's id; the stored list keeps its shape with those values empty and the
// readers fill them in again. Announces each configuration added, changed (its stored record or
// its keys) or removed, by its id.
class VOREL_EXPORT ApiConfigStore final : public QObject {
    Q_OBJECT
public:
    // `secrets` may be null: keys then cannot be kept and a list with keys is not saved.
    ApiConfigStore(PreferenceStore& prefs, SecureStore* secrets, QObject* parent = nullptr);
    ~ApiConfigStore() override;

    // The configurations with their keys filled in. Without a stored list: one built-in
    // configuration (not stored). Throws StorageError on an unreadable list.
    [[nodiscard]] QCoro::Task<Json> getApiConfigs() const;
    // Moves every key into the secure store and writes the list with those values empty. False
    // (and nothing written) when a key cannot be stored securely.
    [[nodiscard]] QCoro::Task<bool> saveApiConfigs(Json configs);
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

signals:
    void apiConfigChanged(const QString& id, vorel::StoreChanges kinds);

private:
    PreferenceStore& m_prefs;
    SecureStore* m_secrets;
    ChangeNotices<QString> m_notices;
};

// The element of `list` whose `id` equals `id`, else `fallback`.
[[nodiscard]] VOREL_EXPORT Json findRecordById(const Json& list, const QString& id, const Json& fallback);

}  // namespace vorel
