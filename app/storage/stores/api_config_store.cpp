/*
 * Splits each API configuration between two places: the record goes into one JSON list in the
 * preferences, its keys into the secure store, and reading joins the two again. Put, edit and
 * remove are small functions over the whole list that run through editApiConfigs, which waits its
 * turn, reads the list with keys, applies the function and hands the result to storeList. That
 * compares the stored text with what was read, so a list written from elsewhere meanwhile leads to
 * a new round instead of being overwritten. The getters read without taking a turn.
 */
#include "storage/stores/api_config_store.h"

#include "storage/stores/api_config_store_backup.h"

#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/provider_presets.h"
#include "storage/stores/preference_json_p.h"

#include <QPointer>
#include <QScopeGuard>

namespace vorel {

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");

// Secure-store entry holding the keys of one API configuration: a JSON object from key name
// (apiKey, embeddingApiKey, ...) to key, so that reading a configuration costs one keychain call.
QString apiKeysEntry(const QString& configId) { return QStringLiteral("api_config/") + configId; }

// A null or an empty string counts as no key, so storeList keeps neither. Other types go in as
// their JSON text, so the number 123 becomes "123".
QString storedKeyText(const Json& v) {
    if (v.is_string()) return toQ(v.get<std::string>());
    if (v.is_null()) return {};
    return toQ(v.dump());
}

bool isActive(const Json& config) { return jsonText(config, "isActive") == QLatin1String("true"); }

}  // namespace

Json findRecordById(const Json& list, const QString& id, const Json& fallback) {
    if (list.is_array())
        for (const auto& e : list)
            if (e.is_object() && jsonText(e, "id") == id) return e;
    return fallback;
}

ApiConfigStore::ApiConfigStore(PreferenceStore& prefs, SecureStore* secrets, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_secrets(secrets),
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit apiConfigChanged(id, kinds); }) {
    m_backup = std::make_unique<ApiConfigStoreBackup>(*this);
}

ApiConfigStore::~ApiConfigStore() = default;

BackupSection& ApiConfigStore::backupSection() { return *m_backup; }

QString ApiConfigStore::secureEntry(const QString& configId) { return apiKeysEntry(configId); }

// Saving, reading, stripping and the backup all walk this one list. A new key field must be added
// here, or storeList leaves its value in the preference list.
const QStringList& ApiConfigStore::apiKeyFields() {
    static const QStringList fields{QStringLiteral("apiKey"),        QStringLiteral("embeddingApiKey"),
                                    QStringLiteral("summaryApiKey"), QStringLiteral("speechApiKey"),
                                    QStringLiteral("imageApiKey"),   QStringLiteral("visionApiKey"),
                                    QStringLiteral("asrApiKey")};
    return fields;
}

Json ApiConfigStore::defaultApiConfigs() {
    // Falls back from the named preset to the first provider, then to an empty object. The record
    // still gets all its fields in that case, empty except for name, apiSpec and isActive.
    const Json* preset = ApiProvider::find(QStringLiteral("siliconflow"));
    if (!preset && !ApiProvider::providers().empty()) preset = &ApiProvider::providers().front();
    const Json p = preset ? *preset : Json::object();
    auto presetText = [&p](const char* key) {
        return p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
    };
    Json c = Json::object();
    c["id"] = presetText("id");
    // Built again at each read until a list is saved, so it reads in the language shown; the
    // desktop edits a configuration from its context menu.
    c["name"] = toStd(pickText("右键单击可编辑名称和密钥", "Right-click to edit name and key"));
    const std::string spec = presetText("apiSpec");
    c["apiSpec"] = spec.empty() ? std::string("openai") : spec;
    c["apiKey"] = "";
    for (const char* key :
         {"apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl", "embeddingApiKey", "summaryModel",
          "summaryApiUrl", "summaryApiKey", "speechModel", "speechModelParams", "imageModel", "imageModelParams",
          "imageApiUrl", "imageApiKey", "asrModel", "asrModelParams", "asrApiUrl", "asrApiKey"})
        c[key] = presetText(key);
    c["isActive"] = "true";
    return Json::array({c});
}

Json ApiConfigStore::withoutApiKeys(Json config) {
    if (!config.is_object()) return config;
    for (const QString& field : apiKeyFields()) {
        const std::string k = toStd(field);
        if (config.contains(k)) config[k] = "";
    }
    return config;
}

QCoro::Task<Json> ApiConfigStore::withApiKeys(Json config) const {
    if (!config.is_object() || !m_secrets) co_return config;
    const QString id = jsonText(config, "id");
    if (id.isEmpty()) co_return config;
    const auto secret = co_await m_secrets->read(apiKeysEntry(id));
    const auto keys = secret ? parseJson(*secret) : std::nullopt;
    if (!keys || !keys->is_object()) co_return config;
    for (const QString& field : apiKeyFields()) {
        const std::string k = toStd(field);
        auto it = config.find(k);
        // Only a field that is present and empty is filled, so a key still standing in the record
        // wins over the stored one. With {"apiKey": ""} and the entry {"apiKey": "k1",
        // "asrApiKey": "k2"}, the result holds k1 alone.
        if (it == config.end() || !(it->is_string() && it->get<std::string>().empty())) continue;
        if (keys->contains(k) && (*keys)[k].is_string()) *it = (*keys)[k];
    }
    co_return config;
}

QCoro::Task<Json> ApiConfigStore::getApiConfigs() const {
    // Only a missing preference yields the built-in list. Edits start from this result too, so a
    // first putApiConfig with a new id stores two records, the built-in one and the new one.
    if (!m_prefs.getString(kApiConfigs)) co_return defaultApiConfigs();
    const Json stored = prefjson::readTextMapList(m_prefs, kApiConfigs);
    Json out = Json::array();
    for (const auto& c : stored) out.push_back(co_await withApiKeys(c));
    co_return out;
}

// The answer steers editApiConfigs: no value ends the edit, false asks for another round, true
// ends it as written. Keys go in before the list, so a failed key write leaves the stored list as
// it was.
QCoro::Task<std::optional<bool>> ApiConfigStore::storeList(Json configs, std::optional<QString> expected) {
    if (!configs.is_array()) co_return std::optional<bool>(false);
    QStringList keptIds;
    QStringList keysChanged;
    Json stored = Json::array();
    for (const auto& config : configs) {
        Json record = config;
        if (record.is_object()) {
            const QString id = jsonText(record, "id");
            keptIds << id;
            Json keys = Json::object();
            // Takes the keys out of the record. From {"id": "a", "apiKey": "k1", "imageApiKey":
            // ""} the entry api_config/a gets {"apiKey": "k1"}, and both fields stay in the list
            // as empty text.
            for (const QString& field : apiKeyFields()) {
                const std::string k = toStd(field);
                if (!record.contains(k)) continue;
                const QString value = storedKeyText(record[k]);
                if (!value.isEmpty()) keys[k] = toStd(value);
                record[k] = "";
            }
            // The keys held before, to announce a configuration whose keys alone changed.
            std::optional<QString> before;
            if (m_secrets && !id.isEmpty()) before = co_await m_secrets->read(apiKeysEntry(id));
            if (!keys.empty()) {
                const QString text = dumpCompact(keys);
                if (id.isEmpty() || !m_secrets || !co_await m_secrets->write(apiKeysEntry(id), text)) {
                    logLine(QStringLiteral("Could not keep the keys of API configuration \"%1\" in secure storage; "
                                           "nothing was saved")
                                .arg(jsonText(record, "name")));
                    co_return std::nullopt;
                }
                if (before != text) keysChanged << id;
            } else if (m_secrets && !id.isEmpty()) {
                // No key is left, so the entry must go: withApiKeys would otherwise fill the old
                // keys back into the empty fields.
                co_await m_secrets->remove(apiKeysEntry(id));
                if (before) keysChanged << id;
            }
        }
        stored.push_back(std::move(record));
    }
    // Written past this store while the keys went in (a restore): the edit runs again on that list.
    if (m_prefs.getString(kApiConfigs) != expected) co_return std::optional<bool>(false);
    // The old list is read before the write replaces it, since the diff and the clean-up below
    // need it. No co_await stands between the comparison above and the write, so no other
    // coroutine on this thread can change the list in between.
    const auto previous = prefjson::read(m_prefs, kApiConfigs);
    prefjson::write(m_prefs, kApiConfigs, stored);
    prefjson::diffById(previous.value_or(Json::array()), stored,
                       [this, &keysChanged](const QString& id, StoreChange kind) {
                           // The diff already reports this configuration. A further Updated would
                           // be or-ed into its notice, so a newly added one would also look
                           // changed.
                           keysChanged.removeAll(id);
                           m_notices.note(id, kind);
                       });
    for (const QString& id : keysChanged) m_notices.note(id, StoreChange::Updated);
    // Keys of configurations that left the list go with them.
    if (m_secrets && previous && previous->is_array()) {
        for (const auto& old : *previous) {
            const QString id = jsonText(old, "id");
            if (!id.isEmpty() && !keptIds.contains(id)) co_await m_secrets->remove(apiKeysEntry(id));
        }
    }
    co_return std::optional<bool>(true);
}

// Puts its own handle in m_lastWrite before waiting, so the next caller queues behind it. With
// writes A, B and C asked for in that order, A finds nothing to wait for, B waits for A's handle
// and C for B's.
QCoro::Task<std::shared_ptr<Completer<bool>>> ApiConfigStore::takeWriteTurn() {
    auto previous = m_lastWrite;
    auto mine = std::make_shared<Completer<bool>>();
    m_lastWrite = mine;
    if (previous) co_await previous->future();
    co_return mine;
}

QCoro::Task<bool> ApiConfigStore::editApiConfigs(ListEdit edit) {
    auto taking = takeWriteTurn();
    const std::shared_ptr<Completer<bool>> turn = co_await std::move(taking);
    QPointer<ApiConfigStore> self(this);
    // Runs on every way out, exceptions from the edit included; without it the writes queued
    // behind would wait for ever. m_lastWrite is cleared only while it is still this turn, because
    // a later write may have put its own handle there.
    const auto release = qScopeGuard([self, turn] {
        turn->complete(true);
        if (self && self->m_lastWrite == turn) self->m_lastWrite.reset();
    });
    // A few rounds at most: only a write past the store (a restore) makes one start again.
    for (int round = 0; round < 5; ++round) {
        // Taken before the keys are read, which can suspend, so storeList also notices a change
        // made during the reading.
        const std::optional<QString> text = m_prefs.getString(kApiConfigs);
        Json configs;
        try {
            auto reading = getApiConfigs();
            configs = co_await std::move(reading);
        } catch (const std::exception& e) {
            // The stored text stays as it is: an edit of nothing never replaces it.
            logLine(QStringLiteral("修改API配置失败: ") + errorText(e));
            co_return false;
        }
        if (!self) co_return false;
        if (!edit(configs)) co_return false;
        auto storing = storeList(std::move(configs), text);
        const std::optional<bool> stored = co_await std::move(storing);
        // No value means a key could not be kept, which ends the edit; false falls through to the
        // next round and a fresh read.
        if (!stored) co_return false;
        if (*stored) co_return true;
    }
    logLine(QStringLiteral("修改API配置失败: the stored list kept changing"));
    co_return false;
}

QCoro::Task<bool> ApiConfigStore::putApiConfig(Json config) {
    if (!config.is_object()) co_return false;
    const QString id = jsonText(config, "id");
    auto edit = [config, id](Json& configs) {
        if (!id.isEmpty())
            for (Json& stored : configs)
                if (stored.is_object() && jsonText(stored, "id") == id) {
                    stored = config;
                    return true;
                }
        // Reached for a new id and for a record without one. The config is copied, not moved,
        // because the edit may run again in a later round.
        configs.push_back(config);
        return true;
    };
    co_return co_await editApiConfigs(std::move(edit));
}

QCoro::Task<bool> ApiConfigStore::editApiConfig(QString configId, RecordEdit edit) {
    auto one = [configId, edit = std::move(edit)](Json& configs) {
        for (Json& stored : configs)
            if (stored.is_object() && jsonText(stored, "id") == configId) return edit(stored);
        return false;
    };
    co_return co_await editApiConfigs(std::move(one));
}

QCoro::Task<bool> ApiConfigStore::removeApiConfig(QString configId) {
    auto removing = [configId](Json& configs) {
        Json kept = Json::array();
        for (Json& stored : configs)
            if (!(stored.is_object() && jsonText(stored, "id") == configId)) kept.push_back(std::move(stored));
        // Moving records out leaves configs at its old size, so the comparison still holds: three
        // records with one match give 2 against 3. With no match the edit declines and nothing is
        // written.
        const bool removed = kept.size() != configs.size();
        configs = std::move(kept);
        return removed;
    };
    co_return co_await editApiConfigs(std::move(removing));
}

QCoro::Task<Json> ApiConfigStore::getDefaultApiConfig() const {
    const Json configs = co_await getApiConfigs();
    if (configs.empty()) throw StorageError(pickText("暂无API配置", "No API configs"));
    for (const auto& c : configs)
        if (isActive(c)) co_return c;
    co_return configs.front();
}

QCoro::Task<Json> ApiConfigStore::getActiveApiConfig() const {
    const Json configs = co_await getApiConfigs();
    for (const auto& c : configs)
        if (isActive(c)) co_return c;
    co_return Json::object();
}

QCoro::Task<Json> ApiConfigStore::getConfigOrActive(std::optional<QString> configId) const {
    if (configId) {
        const Json configs = co_await getApiConfigs();
        const Json found = findRecordById(configs, *configId, Json::object());
        if (!found.empty()) co_return found;
    }
    // Reached without an id and also when the id is unknown; the list is then read afresh.
    co_return co_await getActiveApiConfig();
}

}  // namespace vorel
