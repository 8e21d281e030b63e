#include "storage/stores/api_config_store.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/provider_presets.h"
#include "storage/stores/preference_json_p.h"

namespace vorel {

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");

// Secure-store entry holding the keys of one API configuration: a JSON object from key name
// (apiKey, embeddingApiKey, ...) to key, so that reading a configuration costs one keychain call.
QString apiKeysEntry(const QString& configId) { return QStringLiteral("api_config/") + configId; }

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
      m_notices(this, [this](const QString& id, StoreChanges kinds) { emit apiConfigChanged(id, kinds); }) {}

ApiConfigStore::~ApiConfigStore() = default;

QString ApiConfigStore::secureEntry(const QString& configId) { return apiKeysEntry(configId); }

const QStringList& ApiConfigStore::apiKeyFields() {
    static const QStringList fields{QStringLiteral("apiKey"),        QStringLiteral("embeddingApiKey"),
                                    QStringLiteral("summaryApiKey"), QStringLiteral("speechApiKey"),
                                    QStringLiteral("imageApiKey"),   QStringLiteral("visionApiKey"),
                                    QStringLiteral("asrApiKey")};
    return fields;
}

Json ApiConfigStore::defaultApiConfigs() {
    const Json* preset = ApiProvider::find(QStringLiteral("siliconflow"));
    if (!preset && !ApiProvider::providers().empty()) preset = &ApiProvider::providers().front();
    const Json p = preset ? *preset : Json::object();
    auto presetText = [&p](const char* key) {
        return p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
    };
    Json c = Json::object();
    c["id"] = presetText("id");
    // Built on every read until a list is saved, so it follows the interface language until then.
    c["name"] = pickText("左滑编辑名称和密钥", "Swipe left to edit name and key").toStdString();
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
        if (it == config.end() || !(it->is_string() && it->get<std::string>().empty())) continue;
        if (keys->contains(k) && (*keys)[k].is_string()) *it = (*keys)[k];
    }
    co_return config;
}

QCoro::Task<Json> ApiConfigStore::getApiConfigs() const {
    if (!m_prefs.getString(kApiConfigs)) co_return defaultApiConfigs();
    const Json stored = prefjson::readTextMapList(m_prefs, kApiConfigs);
    Json out = Json::array();
    for (const auto& c : stored) out.push_back(co_await withApiKeys(c));
    co_return out;
}

QCoro::Task<bool> ApiConfigStore::saveApiConfigs(Json configs) {
    if (!configs.is_array()) co_return false;
    QStringList keptIds;
    QStringList keysChanged;
    Json stored = Json::array();
    for (const auto& config : configs) {
        Json record = config;
        if (record.is_object()) {
            const QString id = jsonText(record, "id");
            keptIds << id;
            Json keys = Json::object();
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
                    co_return false;
                }
                if (before != text) keysChanged << id;
            } else if (m_secrets && !id.isEmpty()) {
                co_await m_secrets->remove(apiKeysEntry(id));
                if (before) keysChanged << id;
            }
        }
        stored.push_back(std::move(record));
    }
    const auto previous = prefjson::read(m_prefs, kApiConfigs);
    // Keys of configurations that left the list go with them.
    if (m_secrets && previous && previous->is_array()) {
        for (const auto& old : *previous) {
            const QString id = jsonText(old, "id");
            if (!id.isEmpty() && !keptIds.contains(id)) co_await m_secrets->remove(apiKeysEntry(id));
        }
    }
    prefjson::write(m_prefs, kApiConfigs, stored);
    prefjson::diffById(previous.value_or(Json::array()), stored,
                       [this, &keysChanged](const QString& id, StoreChange kind) {
                           keysChanged.removeAll(id);
                           m_notices.note(id, kind);
                       });
    for (const QString& id : keysChanged) m_notices.note(id, StoreChange::Updated);
    co_return true;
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
    co_return co_await getActiveApiConfig();
}

}  // namespace vorel
