#include "storage/storage_service.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "storage/chat_row_store.h"
#include "storage/provider_presets.h"
#include "storage/record_clock.h"
#include "storage/recycle_bin_service.h"
#include "storage/storage_error.h"

#include <algorithm>

namespace vorel {

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");
const QString kRoleConfigs = QStringLiteral("role_configs");
const QString kMaskConfigs = QStringLiteral("mask_configs");
const QString kInjectedPrompts = QStringLiteral("injected_prompts");
const QString kCustomPrompts = QStringLiteral("custom_prompts");
const QString kCommonTexts = QStringLiteral("common_texts");
const QString kDraftMessages = QStringLiteral("draft_messages");
const QString kDefaultDisplaySettings = QStringLiteral("default_display_settings");
const QString kNotebookAutoLoadPrefix = QStringLiteral("notebook_auto_load_categories");
const QString kMomentsAutoConfigPrefix = QStringLiteral("moments_auto_config_");
const QString kSystemPrompt = QStringLiteral("system_prompt");
const QString kHistoryCount = QStringLiteral("history_count");
const QString kMaxTokens = QStringLiteral("max_tokens");
const QString kEnableTemperature = QStringLiteral("enable_temperature");
const QString kTemperature = QStringLiteral("temperature");
const QString kGroupChatHistoryCount = QStringLiteral("group_chat_history_count");
const QString kGroupChatMaxTokens = QStringLiteral("group_chat_max_tokens");
const QString kChatMessagePageSize = QStringLiteral("chat_message_page_size");
const QString kMomentsMaxChatRecords = QStringLiteral("moments_max_chat_records");
const QString kMomentsEnableImageGeneration = QStringLiteral("moments_enable_image_generation");
const QString kMomentsUnsplashAccessKey = QStringLiteral("moments_unsplash_access_key");
const QString kMomentsSelectedApiId = QStringLiteral("moments_selected_api_id");
const QString kMomentsSelectedChatId = QStringLiteral("moments_selected_chat_id");
const QString kFloatingBallEnabled = QStringLiteral("floating_ball_enabled");
const QString kFloatingBallAlpha = QStringLiteral("floating_ball_alpha");
const QString kFloatingBallPosition = QStringLiteral("floating_ball_position");
const QString kFloatingBallLastRoute = QStringLiteral("floating_ball_last_route");
const QString kSearchKeywordHistory = QStringLiteral("search_keyword_history");
const QString kShortcutFavorites = QStringLiteral("shortcut_favorites");
const QString kCloudChatSyncEnabled = QStringLiteral("cloud_chat_sync_enabled");
const QString kCloudApiBaseUrl = QStringLiteral("cloud_api_base_url");
const QString kLabEnabled = QStringLiteral("lab_enabled");
const QString kGroupChatEnabled = QStringLiteral("group_chat_enabled");
const QString kLivePageApiConfigId = QStringLiteral("livepage_api_config_id");
const QString kLivePageEnvVariables = QStringLiteral("livepage_env_variables");

constexpr int kMaxSearchKeywords = 20;

// Secure-store entry holding the keys of one API configuration: a JSON object from key name
// (apiKey, embeddingApiKey, ...) to key, so that reading a configuration costs one keychain call.
QString apiKeysEntry(const QString& configId) { return QStringLiteral("api_config/") + configId; }

// A copy of an object whose values are all texts (other values in their JSON text).
Json toTextMap(const Json& obj) {
    if (!obj.is_object()) throw StorageError(QStringLiteral("record is not an object"));
    Json out = Json::object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return out;
}

QString storedText(const Json& v) {
    if (v.is_string()) return toQ(v.get<std::string>());
    if (v.is_null()) return {};
    return toQ(v.dump());
}

}  // namespace

StorageService::StorageService(PreferenceStore* prefs, SecureStore* secrets, std::shared_ptr<ChatRowStore> rows)
    : m_prefs(prefs ? prefs : plugin<PreferenceStore>()), m_secrets(secrets ? secrets : plugin<SecureStore>()),
      m_rows(std::move(rows)) {
    Q_ASSERT(m_prefs);
}

std::shared_ptr<ChatRowStore> StorageService::rows() const {
    auto r = m_rows ? m_rows : ChatRowStore::shared();
    if (!r) throw StorageError(QStringLiteral("database unavailable"));
    return r;
}

QString StorageService::documentsPath() const {
    auto* paths = plugin<PathProvider>();
    if (!paths) throw StorageError(QStringLiteral("documents folder unavailable"));
    return paths->documentsPath();
}

// ---- Preference helpers ----

std::optional<Json> StorageService::readJson(const QString& key) const {
    const auto text = m_prefs->getString(key);
    if (!text || text->isEmpty()) return std::nullopt;
    return parseJson(*text);
}

void StorageService::writeJson(const QString& key, const Json& value) { m_prefs->setString(key, dumpCompact(value)); }

// A list of text-to-text maps whose unreadable text is an error the caller sees (these keys are
// only ever written by their own save operation).
Json StorageService::readTextMapList(const QString& key) const {
    const auto text = m_prefs->getString(key);
    if (!text) return Json::array();
    const auto list = parseJson(*text);
    if (!list || !list->is_array()) throw StorageError(QStringLiteral("Stored %1 cannot be read").arg(key));
    Json out = Json::array();
    for (const auto& e : *list) out.push_back(toTextMap(e));
    return out;
}

// ---- Preference values ----

std::optional<QString> StorageService::getSystemPrompt() const { return m_prefs->getString(kSystemPrompt); }
qint64 StorageService::getHistoryCount() const { return m_prefs->getInt(kHistoryCount).value_or(10); }
qint64 StorageService::getMaxTokens() const { return m_prefs->getInt(kMaxTokens).value_or(10000); }
bool StorageService::getEnableTemperature() const { return m_prefs->getBool(kEnableTemperature).value_or(false); }
double StorageService::getTemperature() const { return m_prefs->getDouble(kTemperature).value_or(0.0); }

void StorageService::saveSystemPrompt(const QString& systemPrompt, qint64 historyCount, qint64 maxTokens,
                                      bool enableTemperature, double temperature) {
    m_prefs->setString(kSystemPrompt, systemPrompt);
    m_prefs->setInt(kHistoryCount, historyCount);
    m_prefs->setInt(kMaxTokens, maxTokens);
    m_prefs->setBool(kEnableTemperature, enableTemperature);
    m_prefs->setDouble(kTemperature, temperature);
}

qint64 StorageService::getGroupChatHistoryCount() const { return m_prefs->getInt(kGroupChatHistoryCount).value_or(20); }
qint64 StorageService::getGroupChatMaxTokens() const { return m_prefs->getInt(kGroupChatMaxTokens).value_or(20000); }
void StorageService::saveGroupChatSettings(qint64 historyCount, qint64 maxTokens) {
    m_prefs->setInt(kGroupChatHistoryCount, historyCount);
    m_prefs->setInt(kGroupChatMaxTokens, maxTokens);
}

qint64 StorageService::getChatMessagePageSize() const { return m_prefs->getInt(kChatMessagePageSize).value_or(100); }
void StorageService::setChatMessagePageSize(qint64 size) { m_prefs->setInt(kChatMessagePageSize, size); }

QCoro::Task<Json> StorageService::getMomentsConfig() const {
    Json out = Json::object();
    out["maxChatRecords"] = getMomentsMaxChatRecords();
    out["enableImageGeneration"] = getMomentsEnableImageGeneration();
    out["unsplashAccessKey"] = toStd(co_await getMomentsUnsplashAccessKey());
    const auto api = getMomentsSelectedApiId();
    out["selectedApiId"] = api ? Json(toStd(*api)) : Json();
    const auto chat = getMomentsSelectedChatId();
    out["selectedChatId"] = chat ? Json(toStd(*chat)) : Json();
    co_return out;
}

QCoro::Task<bool> StorageService::saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                                    std::optional<QString> selectedApiId,
                                                    std::optional<QString> selectedChatId, QString accessKey) {
    saveMomentsEnableImageGeneration(enableImageGeneration);
    saveMomentsMaxChatRecords(maxChatRecords);
    saveMomentsSelectedApiId(selectedApiId);
    saveMomentsSelectedChatId(selectedChatId);
    co_return co_await saveMomentsUnsplashAccessKey(accessKey);
}

qint64 StorageService::getMomentsMaxChatRecords() const { return m_prefs->getInt(kMomentsMaxChatRecords).value_or(20); }
void StorageService::saveMomentsMaxChatRecords(qint64 count) { m_prefs->setInt(kMomentsMaxChatRecords, count); }
bool StorageService::getMomentsEnableImageGeneration() const {
    return m_prefs->getBool(kMomentsEnableImageGeneration).value_or(false);
}
void StorageService::saveMomentsEnableImageGeneration(bool enabled) {
    m_prefs->setBool(kMomentsEnableImageGeneration, enabled);
}

QCoro::Task<QString> StorageService::getMomentsUnsplashAccessKey() const {
    // A key written in the clear by an older version is still honoured until it is saved again.
    const QString stored = m_prefs->getString(kMomentsUnsplashAccessKey).value_or(QString());
    if (!stored.isEmpty() || !m_secrets) co_return stored;
    const auto secret = co_await m_secrets->read(kMomentsUnsplashAccessKey);
    co_return secret.value_or(QString());
}

QCoro::Task<bool> StorageService::saveMomentsUnsplashAccessKey(QString key) {
    if (key.isEmpty()) {
        if (m_secrets) co_await m_secrets->remove(kMomentsUnsplashAccessKey);
    } else if (!m_secrets || !co_await m_secrets->write(kMomentsUnsplashAccessKey, key)) {
        logLine(QStringLiteral("Could not keep the image search access key in secure storage"));
        co_return false;
    }
    m_prefs->setString(kMomentsUnsplashAccessKey, QString());
    co_return true;
}

std::optional<QString> StorageService::getMomentsSelectedApiId() const {
    return m_prefs->getString(kMomentsSelectedApiId);
}
void StorageService::saveMomentsSelectedApiId(const std::optional<QString>& id) {
    if (id)
        m_prefs->setString(kMomentsSelectedApiId, *id);
    else
        m_prefs->remove(kMomentsSelectedApiId);
}
std::optional<QString> StorageService::getMomentsSelectedChatId() const {
    return m_prefs->getString(kMomentsSelectedChatId);
}
void StorageService::saveMomentsSelectedChatId(const std::optional<QString>& id) {
    if (id && !id->isEmpty())
        m_prefs->setString(kMomentsSelectedChatId, *id);
    else
        m_prefs->remove(kMomentsSelectedChatId);
}

Json StorageService::defaultMomentsAutoConfig() {
    Json plan = Json::object();
    plan["enabled"] = false;
    Json groups = Json::array();
    for (double hour : {9.0, 13.0, 20.0}) {
        Json g = Json::object();
        g["hour"] = hour;
        g["enabled"] = false;
        g["notify"] = true;
        g["lastRunDate"] = nullptr;
        groups.push_back(std::move(g));
    }
    plan["groups"] = std::move(groups);
    return plan;
}

Json StorageService::getMomentsAutoConfig(const QString& roleId) const {
    const auto plan = readJson(kMomentsAutoConfigPrefix + roleId);
    if (!plan || !plan->is_object()) return defaultMomentsAutoConfig();
    return *plan;
}

void StorageService::saveMomentsAutoConfig(const QString& roleId, const Json& plan) {
    writeJson(kMomentsAutoConfigPrefix + roleId, plan);
}

QStringList StorageService::getNotebookAutoLoadCategories(const QString& chatId) const {
    const auto list = readJson(kNotebookAutoLoadPrefix + QLatin1Char('_') + chatId);
    QStringList out;
    if (!list || !list->is_array()) return out;
    for (const QString& c : jsonStringList(*list))
        if (!out.contains(c)) out << c;
    return out;
}

void StorageService::saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories) {
    QStringList unique;
    for (const QString& c : categories)
        if (!unique.contains(c)) unique << c;
    writeJson(kNotebookAutoLoadPrefix + QLatin1Char('_') + chatId, toJsonArray(unique));
}

bool StorageService::isFloatingBallEnabled() const { return m_prefs->getBool(kFloatingBallEnabled).value_or(false); }
void StorageService::setFloatingBallEnabled(bool enabled) { m_prefs->setBool(kFloatingBallEnabled, enabled); }
double StorageService::getFloatingBallAlpha() const { return m_prefs->getDouble(kFloatingBallAlpha).value_or(0.3); }
void StorageService::setFloatingBallAlpha(double alpha) {
    m_prefs->setDouble(kFloatingBallAlpha, std::clamp(alpha, 0.0, 1.0));
}

std::optional<QPointF> StorageService::getFloatingBallPosition() const {
    const auto pos = readJson(kFloatingBallPosition);
    if (!pos || !pos->is_object()) return std::nullopt;
    const auto x = pos->find("x");
    const auto y = pos->find("y");
    if (x == pos->end() || y == pos->end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return QPointF(x->get<double>(), y->get<double>());
}

void StorageService::saveFloatingBallPosition(double x, double y) {
    Json pos = Json::object();
    pos["x"] = x;
    pos["y"] = y;
    writeJson(kFloatingBallPosition, pos);
}

std::optional<QString> StorageService::getFloatingBallLastRoute() const {
    return m_prefs->getString(kFloatingBallLastRoute);
}
void StorageService::setFloatingBallLastRoute(const QString& route) {
    m_prefs->setString(kFloatingBallLastRoute, route);
}

QStringList StorageService::getSearchKeywordHistory() const {
    return m_prefs->getStringList(kSearchKeywordHistory).value_or(QStringList());
}

void StorageService::saveSearchKeywordHistory(const QString& keyword) {
    QStringList list = getSearchKeywordHistory();
    list.removeAll(keyword);
    list.prepend(keyword);
    if (list.size() > kMaxSearchKeywords) list = list.mid(0, kMaxSearchKeywords);
    m_prefs->setStringList(kSearchKeywordHistory, list);
}

void StorageService::clearSearchKeywordHistory() { m_prefs->remove(kSearchKeywordHistory); }

QStringList StorageService::getShortcutFavorites() const {
    return m_prefs->getStringList(kShortcutFavorites).value_or(QStringList());
}
void StorageService::saveShortcutFavorites(const QStringList& favorites) {
    m_prefs->setStringList(kShortcutFavorites, favorites);
}

bool StorageService::getCloudChatSyncEnabled() const { return m_prefs->getBool(kCloudChatSyncEnabled).value_or(false); }
void StorageService::setCloudChatSyncEnabled(bool enabled) { m_prefs->setBool(kCloudChatSyncEnabled, enabled); }
QString StorageService::defaultCloudApiBaseUrl() { return QStringLiteral("https://sync.vorel.app/api"); }
QString StorageService::getCloudApiBaseUrl() const {
    return m_prefs->getString(kCloudApiBaseUrl).value_or(defaultCloudApiBaseUrl());
}
void StorageService::setCloudApiBaseUrl(const QString& url) { m_prefs->setString(kCloudApiBaseUrl, url); }

bool StorageService::isLabEnabled() const { return m_prefs->getBool(kLabEnabled).value_or(false); }
bool StorageService::getGroupChatEnabled() const { return m_prefs->getBool(kGroupChatEnabled).value_or(false); }
void StorageService::saveGroupChatEnabled(bool enabled) { m_prefs->setBool(kGroupChatEnabled, enabled); }

std::optional<QString> StorageService::getLivePageApiConfigId() const {
    return m_prefs->getString(kLivePageApiConfigId);
}
void StorageService::setLivePageApiConfigId(const std::optional<QString>& id) {
    if (id)
        m_prefs->setString(kLivePageApiConfigId, *id);
    else
        m_prefs->remove(kLivePageApiConfigId);
}

Json StorageService::getLivePageEnvVariables() const {
    const auto vars = readJson(kLivePageEnvVariables);
    if (!vars || !vars->is_object()) return Json::object();
    return toTextMap(*vars);
}
void StorageService::saveLivePageEnvVariables(const Json& variables) { writeJson(kLivePageEnvVariables, variables); }

std::optional<Json> StorageService::getDefaultDisplaySettings() const {
    const auto s = readJson(kDefaultDisplaySettings);
    if (!s || !s->is_object()) return std::nullopt;
    return s;
}
void StorageService::saveDefaultDisplaySettings(const Json& settings) { writeJson(kDefaultDisplaySettings, settings); }
void StorageService::clearDefaultDisplaySettings() { m_prefs->remove(kDefaultDisplaySettings); }

Json StorageService::getCustomPrompts() const {
    const auto text = m_prefs->getString(kCustomPrompts);
    if (!text) return Json::object();
    const auto map = parseJson(*text);
    if (!map) throw StorageError(QStringLiteral("Stored custom_prompts cannot be read"));
    return toTextMap(*map);
}
void StorageService::saveCustomPrompts(const Json& prompts) { writeJson(kCustomPrompts, prompts); }

Json StorageService::getCommonTexts() const {
    const auto list = readJson(kCommonTexts);
    Json out = Json::array();
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list)
        if (e.is_object()) out.push_back(toTextMap(e));
    return out;
}
void StorageService::saveCommonTexts(const Json& texts) { writeJson(kCommonTexts, texts); }

Json StorageService::draftMessages() const {
    const auto map = readJson(kDraftMessages);
    if (!map || !map->is_object()) return Json::object();
    return toTextMap(*map);
}

QString StorageService::getDraftMessage(const QString& chatId) const {
    const Json drafts = draftMessages();
    return jsonText(drafts, toStd(chatId).c_str());
}

void StorageService::saveDraftMessage(const QString& chatId, const QString& text) {
    Json drafts = draftMessages();
    drafts[toStd(chatId)] = toStd(text);
    writeJson(kDraftMessages, drafts);
}

void StorageService::deleteDraftMessage(const QString& chatId) {
    Json drafts = draftMessages();
    if (drafts.erase(toStd(chatId)) > 0) writeJson(kDraftMessages, drafts);
}

// ---- Configuration records ----

const QStringList& StorageService::apiKeyFields() {
    static const QStringList fields{QStringLiteral("apiKey"),        QStringLiteral("embeddingApiKey"),
                                    QStringLiteral("summaryApiKey"), QStringLiteral("speechApiKey"),
                                    QStringLiteral("imageApiKey"),   QStringLiteral("visionApiKey"),
                                    QStringLiteral("asrApiKey")};
    return fields;
}

Json StorageService::defaultApiConfigs() {
    const Json* preset = ApiProvider::find(QStringLiteral("siliconflow"));
    if (!preset && !ApiProvider::providers().empty()) preset = &ApiProvider::providers().front();
    const Json p = preset ? *preset : Json::object();
    auto presetText = [&p](const char* key) {
        return p.contains(key) && p[key].is_string() ? p[key].get<std::string>() : std::string();
    };
    Json c = Json::object();
    c["id"] = presetText("id");
    c["name"] = "Swipe left to edit name and key";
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

Json StorageService::withoutApiKeys(Json config) {
    if (!config.is_object()) return config;
    for (const QString& field : apiKeyFields()) {
        const std::string k = toStd(field);
        if (config.contains(k)) config[k] = "";
    }
    return config;
}

QCoro::Task<Json> StorageService::withApiKeys(Json config) const {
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

QCoro::Task<Json> StorageService::getApiConfigs() const {
    if (!m_prefs->getString(kApiConfigs)) co_return defaultApiConfigs();
    const Json stored = readTextMapList(kApiConfigs);
    Json out = Json::array();
    for (const auto& c : stored) out.push_back(co_await withApiKeys(c));
    co_return out;
}

QCoro::Task<bool> StorageService::saveApiConfigs(Json configs) {
    if (!configs.is_array()) co_return false;
    QStringList keptIds;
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
                const QString value = storedText(record[k]);
                if (!value.isEmpty()) keys[k] = toStd(value);
                record[k] = "";
            }
            if (!keys.empty()) {
                if (id.isEmpty() || !m_secrets || !co_await m_secrets->write(apiKeysEntry(id), dumpCompact(keys))) {
                    logLine(QStringLiteral("Could not keep the keys of API configuration \"%1\" in secure storage; "
                                           "nothing was saved")
                                .arg(jsonText(record, "name")));
                    co_return false;
                }
            } else if (m_secrets && !id.isEmpty()) {
                co_await m_secrets->remove(apiKeysEntry(id));
            }
        }
        stored.push_back(std::move(record));
    }
    // Keys of configurations that left the list go with them.
    if (m_secrets) {
        const auto previous = readJson(kApiConfigs);
        if (previous && previous->is_array()) {
            for (const auto& old : *previous) {
                const QString id = jsonText(old, "id");
                if (!id.isEmpty() && !keptIds.contains(id)) co_await m_secrets->remove(apiKeysEntry(id));
            }
        }
    }
    writeJson(kApiConfigs, stored);
    co_return true;
}

QCoro::Task<Json> StorageService::getDefaultApiConfig() const {
    const Json configs = co_await getApiConfigs();
    if (configs.empty()) throw StorageError(pickText("暂无API配置", "No API configs"));
    for (const auto& c : configs)
        if (jsonText(c, "isActive") == QLatin1String("true")) co_return c;
    co_return configs.front();
}

QCoro::Task<Json> StorageService::getActiveApiConfig() const {
    const Json configs = co_await getApiConfigs();
    for (const auto& c : configs)
        if (jsonText(c, "isActive") == QLatin1String("true")) co_return c;
    co_return Json::object();
}

QCoro::Task<Json> StorageService::getLivePageApiConfig() const {
    if (const auto id = getLivePageApiConfigId()) {
        const Json configs = co_await getApiConfigs();
        const Json found = findConfig(configs, *id, Json::object());
        if (!found.empty()) co_return found;
    }
    co_return co_await getActiveApiConfig();
}

Json StorageService::findConfig(const Json& list, const QString& id, const Json& fallback) {
    if (list.is_array())
        for (const auto& e : list)
            if (e.is_object() && jsonText(e, "id") == id) return e;
    return fallback;
}

Json StorageService::getRoleConfigs() const { return readTextMapList(kRoleConfigs); }

std::optional<Json> StorageService::getRoleConfig(const std::optional<QString>& roleId) const {
    if (!roleId) return std::nullopt;
    for (const auto& r : getRoleConfigs())
        if (jsonText(r, "id") == *roleId) return r;
    return std::nullopt;
}

void StorageService::saveRoleConfigs(const Json& roles) { writeJson(kRoleConfigs, roles); }

QCoro::Task<bool> StorageService::deleteRoleConfig(QString roleId) {
    try {
        const auto role = getRoleConfig(roleId);
        if (!role) co_return false;
        co_await RecycleBinService::instance().moveRoleToRecycleBin(*role);
        Json remaining = Json::array();
        for (const auto& r : getRoleConfigs())
            if (jsonText(r, "id") != roleId) remaining.push_back(r);
        saveRoleConfigs(remaining);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除角色失败: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

Json StorageService::getMaskConfigs() const { return readTextMapList(kMaskConfigs); }
void StorageService::saveMaskConfigs(const Json& masks) { writeJson(kMaskConfigs, masks); }

Json StorageService::getInjectedPrompts() const {
    const auto list = readJson(kInjectedPrompts);
    if (!list || !list->is_array()) return Json::array();
    return *list;
}

bool StorageService::saveInjectedPrompts(const Json& prompts) {
    writeJson(kInjectedPrompts, prompts);
    return true;
}

bool StorageService::addInjectedPrompt(Json prompt) {
    Json list = getInjectedPrompts();
    prompt["id"] = toStd(
        RecordClock::uniqueMillisId([&list](const QString& id) { return !findConfig(list, id, Json()).is_null(); }));
    list.push_back(std::move(prompt));
    return saveInjectedPrompts(list);
}

bool StorageService::updateInjectedPrompt(const Json& prompt) {
    Json list = getInjectedPrompts();
    const QString id = jsonText(prompt, "id");
    for (auto& p : list) {
        if (p.is_object() && jsonText(p, "id") == id) {
            p = prompt;
            return saveInjectedPrompts(list);
        }
    }
    return false;
}

bool StorageService::deleteInjectedPrompt(const QString& promptId) {
    Json list = getInjectedPrompts();
    Json kept = Json::array();
    for (const auto& p : list)
        if (!(p.is_object() && jsonText(p, "id") == promptId)) kept.push_back(p);
    return saveInjectedPrompts(kept);
}

bool StorageService::reorderInjectedPrompts(const Json& prompts) { return saveInjectedPrompts(prompts); }

}  // namespace vorel
