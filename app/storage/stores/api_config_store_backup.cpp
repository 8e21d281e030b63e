#include "storage/stores/api_config_store_backup.h"

#include "storage/backup/restore_plan.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/preference_json_p.h"

#include <QPointer>

namespace vorel {

namespace {

const QString kArchivedApiConfigs = QStringLiteral("api_configs");

// The list with every key filled in (a protected archive) or emptied, as the archive holds it.
QCoro::Task<QString> archivedList(QPointer<ApiConfigStore> store, QString stored, bool withSecrets) {
    auto list = parseJson(stored);
    if (!list || !list->is_array()) co_return stored;
    Json configs = Json::array();
    for (const Json& config : *list) {
        if (withSecrets && store) {
            Json filled = co_await store->withApiKeys(config);
            configs.push_back(std::move(filled));
        } else {
            // An unprotected archive holds every key field empty, even one an older version left.
            configs.push_back(ApiConfigStore::withoutApiKeys(config));
        }
    }
    co_return dumpCompact(configs);
}

}  // namespace

QStringList ApiConfigStoreBackup::preferenceKeys() const { return {kArchivedApiConfigs}; }

QCoro::Task<QString> ApiConfigStoreBackup::archivedPreference(QString key, QString stored, bool withSecrets) {
    if (key != kArchivedApiConfigs) co_return stored;
    co_return co_await archivedList(QPointer<ApiConfigStore>(&m_store), std::move(stored), withSecrets);
}

void ApiConfigStoreBackup::plan(RestoreStep step, RestorePlanner& planner) const {
    if (step != RestoreStep::Preferences || !planner.isChosen("apiConfigs")) return;
    RestorePlan& plan = planner.result();
    RestorePlanner::RecordList list{"apiConfigs", kArchivedApiConfigs, ApiConfigStore::withoutApiKeys, {}};
    // Keys go to the secure store after the rows are committed; the stored record keeps its key
    // fields empty.
    list.takeIn = [&plan](Json& item) {
        const QString id = jsonString(item, "id");
        Json found = Json::object();
        for (const QString& field : ApiConfigStore::apiKeyFields()) {
            const QString value = jsonString(item, toStd(field).c_str());
            if (!value.isEmpty()) found[toStd(field)] = toStd(value);
        }
        if (!found.empty() && !id.isEmpty()) plan.apiKeys.push_back({id, std::move(found)});
        item = ApiConfigStore::withoutApiKeys(std::move(item));
    };
    planner.planRecordList(list);
}

void ApiConfigStoreBackup::announce(const RestoreOutcome& outcome) {
    QStringList keys = outcome.apiKeyConfigs;
    if (outcome.wrote(kArchivedApiConfigs)) {
        const auto now = prefjson::read(m_store.m_prefs, kArchivedApiConfigs);
        prefjson::diffById(outcome.priorJson(kArchivedApiConfigs), now.value_or(Json::array()),
                           [this, &keys](const QString& id, StoreChange kind) {
                               keys.removeAll(id);
                               m_store.m_notices.note(id, kind);
                           });
    }
    // A configuration whose keys alone came back changed too.
    for (const QString& id : keys) m_store.m_notices.note(id, StoreChange::Updated);
}

}  // namespace vorel
