/*
 * Gives typed access to single settings held in the preference store, with a fallback in most
 * getters for a key that was not written yet. Plain values are stored under their own type, while
 * structured ones travel as compact JSON text through prefjson::read() and setJson(). Every
 * preference write here ends in set() or remove(), which compare with what was there and note a
 * real change in m_notices, from where valueChanged goes out; a setter that wrote to m_prefs
 * directly would change a value without telling listeners. The image search access key is the
 * exception: it lives in the secure store, so reading and saving it are coroutines.
 */
#include "storage/stores/preference_value_store.h"

#include "storage/stores/preference_value_store_backup.h"

#include "core/theme_service.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "storage/stores/preference_json_p.h"

#include <algorithm>

namespace vorel {

namespace {

// These texts are the names under which values are already stored. Changing one leaves the old
// value behind under the old name, and its getter goes back to the default.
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
// Names both the preference and the secret in the secure store; the two places are told apart by
// the store asked, not by the key.
const QString kMomentsUnsplashAccessKey = QStringLiteral("moments_unsplash_access_key");
const QString kMomentsSelectedApiId = QStringLiteral("moments_selected_api_id");
const QString kMomentsSelectedChatId = QStringLiteral("moments_selected_chat_id");
const QString kMomentsAutoConfigPrefix = QStringLiteral("moments_auto_config_");
// Has no trailing underscore, unlike kMomentsAutoConfigPrefix: the two methods that build the key
// add it. Chat "7" gives "notebook_auto_load_categories_7", and both must build it alike or a
// saved list is not found again.
const QString kNotebookAutoLoadPrefix = QStringLiteral("notebook_auto_load_categories");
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
const QString kDefaultDisplaySettings = QStringLiteral("default_display_settings");
const QString kCommonTexts = QStringLiteral("common_texts");
const QString kDraftMessages = QStringLiteral("draft_messages");
const QString kThemeColor = QStringLiteral("theme_color");
const QString kHistoryColors = QStringLiteral("history_colors");
const QString kSelectedLocale = QStringLiteral("selected_locale");

constexpr int kHistoryColorLimit = 3;

constexpr int kMaxSearchKeywords = 20;

}  // namespace

// The callback runs with `this`, so the notices, a member, cannot outlive the object they emit
// from.
PreferenceValueStore::PreferenceValueStore(PreferenceStore& prefs, SecureStore* secrets, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_secrets(secrets),
      m_notices(this, [this](const QString& key, StoreChanges kinds) { emit valueChanged(key, kinds); }) {
    // The section is built on this store and owned by it, so both have the same lifetime.
    m_backup = std::make_unique<PreferenceValueStoreBackup>(*this);
}

PreferenceValueStore::~PreferenceValueStore() = default;

// The reference is good for as long as this store lives.
BackupSection& PreferenceValueStore::backupSection() { return *m_backup; }

// The one place where a written value becomes a change notice. A first write counts as Added even
// when it equals the getter's default: setChatMessagePageSize(100) on a missing key is noted
// although the getter already answered 100.
void PreferenceValueStore::set(const QString& key, const PrefValue& value) {
    // Must be read before the write below, or the comparison would see the new value and find no
    // change.
    const auto old = m_prefs.get(key);
    m_prefs.set(key, value);
    // Writing the value that is already stored notes nothing.
    if (!old)
        m_notices.note(key, StoreChange::Added);
    else if (*old != value)
        m_notices.note(key, StoreChange::Updated);
}

// Noted only when the preference store reports a removal, so removing a missing key stays silent.
void PreferenceValueStore::remove(const QString& key) {
    if (m_prefs.remove(key)) m_notices.note(key, StoreChange::Removed);
}

// The value is compared in set() as text: two JSON values with the same compact text count as
// unchanged.
void PreferenceValueStore::setJson(const QString& key, const Json& value) { set(key, PrefValue(dumpCompact(value))); }

// ---- Chat defaults ----

std::optional<QString> PreferenceValueStore::getSystemPrompt() const { return m_prefs.getString(kSystemPrompt); }
// A default is given on reading and not written, so a missing key stays missing and follows a
// later change of the number here.
qint64 PreferenceValueStore::getHistoryCount() const { return m_prefs.getInt(kHistoryCount).value_or(10); }
qint64 PreferenceValueStore::getMaxTokens() const { return m_prefs.getInt(kMaxTokens).value_or(10000); }
bool PreferenceValueStore::getEnableTemperature() const { return m_prefs.getBool(kEnableTemperature).value_or(false); }
double PreferenceValueStore::getTemperature() const { return m_prefs.getDouble(kTemperature).value_or(0.0); }

// Five separate writes, each noted under its own key, so saving with only the temperature changed
// announces that key alone.
void PreferenceValueStore::saveSystemPrompt(const QString& systemPrompt, qint64 historyCount, qint64 maxTokens,
                                            bool enableTemperature, double temperature) {
    set(kSystemPrompt, systemPrompt);
    set(kHistoryCount, historyCount);
    set(kMaxTokens, maxTokens);
    set(kEnableTemperature, enableTemperature);
    set(kTemperature, temperature);
}

// Group chats have keys and defaults of their own (20 messages and 20000 tokens against 10 and
// 10000), so changing the single-chat values does not touch them.
qint64 PreferenceValueStore::getGroupChatHistoryCount() const {
    return m_prefs.getInt(kGroupChatHistoryCount).value_or(20);
}
qint64 PreferenceValueStore::getGroupChatMaxTokens() const {
    return m_prefs.getInt(kGroupChatMaxTokens).value_or(20000);
}
void PreferenceValueStore::saveGroupChatSettings(qint64 historyCount, qint64 maxTokens) {
    set(kGroupChatHistoryCount, historyCount);
    set(kGroupChatMaxTokens, maxTokens);
}

qint64 PreferenceValueStore::getChatMessagePageSize() const {
    return m_prefs.getInt(kChatMessagePageSize).value_or(100);
}
void PreferenceValueStore::setChatMessagePageSize(qint64 size) { set(kChatMessagePageSize, size); }

// ---- Moments ----

QCoro::Task<Json> PreferenceValueStore::getMomentsConfig() const {
    // The store must outlive the returned task: the two ids are read from m_prefs after the wait
    // for the access key.
    Json out = Json::object();
    out["maxChatRecords"] = getMomentsMaxChatRecords();
    out["enableImageGeneration"] = getMomentsEnableImageGeneration();
    out["unsplashAccessKey"] = toStd(co_await getMomentsUnsplashAccessKey());
    const auto api = getMomentsSelectedApiId();
    // No selection becomes JSON null, so the field is present in either case.
    out["selectedApiId"] = api ? Json(toStd(*api)) : Json();
    const auto chat = getMomentsSelectedChatId();
    out["selectedChatId"] = chat ? Json(toStd(*chat)) : Json();
    co_return out;
}

// The texts are taken by value because a coroutine's own copies survive its suspension, while a
// reference to a caller's temporary would not.
QCoro::Task<bool> PreferenceValueStore::saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                                          std::optional<QString> selectedApiId,
                                                          std::optional<QString> selectedChatId, QString accessKey) {
    // These four preferences are written before the first wait. The answer below speaks for the
    // access key alone: on false the four other values are saved all the same.
    saveMomentsEnableImageGeneration(enableImageGeneration);
    saveMomentsMaxChatRecords(maxChatRecords);
    saveMomentsSelectedApiId(selectedApiId);
    saveMomentsSelectedChatId(selectedChatId);
    co_return co_await saveMomentsUnsplashAccessKey(accessKey);
}

qint64 PreferenceValueStore::getMomentsMaxChatRecords() const {
    return m_prefs.getInt(kMomentsMaxChatRecords).value_or(20);
}
void PreferenceValueStore::saveMomentsMaxChatRecords(qint64 count) { set(kMomentsMaxChatRecords, count); }
bool PreferenceValueStore::getMomentsEnableImageGeneration() const {
    return m_prefs.getBool(kMomentsEnableImageGeneration).value_or(false);
}
void PreferenceValueStore::saveMomentsEnableImageGeneration(bool enabled) {
    set(kMomentsEnableImageGeneration, enabled);
}

QCoro::Task<QString> PreferenceValueStore::getMomentsUnsplashAccessKey() const {
    // A key written in the clear by an older version is still honoured until it is saved again.
    const QString stored = m_prefs.getString(kMomentsUnsplashAccessKey).value_or(QString());
    // A non-empty preference wins over the secure store, which is why a save has to blank it.
    // Without a secure store the answer is the preference's text, here possibly empty.
    if (!stored.isEmpty() || !m_secrets) co_return stored;
    const auto secret = co_await m_secrets->read(kMomentsUnsplashAccessKey);
    co_return secret.value_or(QString());
}

// The secret is written first and the preference blanked after it. In the other order a failed
// write would lose a key that so far stood only in the preference.
QCoro::Task<bool> PreferenceValueStore::saveMomentsUnsplashAccessKey(QString key) {
    // An empty key means forgetting it: the secret is removed, and with no secure store there is
    // nothing to remove and the call still succeeds.
    if (key.isEmpty()) {
        if (m_secrets) co_await m_secrets->remove(kMomentsUnsplashAccessKey);
    } else if (!m_secrets || !co_await m_secrets->write(kMomentsUnsplashAccessKey, key)) {
        // Reached both when there is no secure store and when it refuses the write. The early
        // return leaves the preference as it was, so a key readable before stays readable.
        logLine(QStringLiteral("Could not keep the image search access key in secure storage"));
        co_return false;
    }
    set(kMomentsUnsplashAccessKey, QString());
    co_return true;
}

std::optional<QString> PreferenceValueStore::getMomentsSelectedApiId() const {
    return m_prefs.getString(kMomentsSelectedApiId);
}
// No id removes the key instead of storing an empty text, so the getter answers nullopt again.
void PreferenceValueStore::saveMomentsSelectedApiId(const std::optional<QString>& id) {
    if (id)
        set(kMomentsSelectedApiId, *id);
    else
        remove(kMomentsSelectedApiId);
}
std::optional<QString> PreferenceValueStore::getMomentsSelectedChatId() const {
    return m_prefs.getString(kMomentsSelectedChatId);
}
// An empty id is treated like none: both remove the key, so this method does not leave an empty
// text for the getter to return.
void PreferenceValueStore::saveMomentsSelectedChatId(const std::optional<QString>& id) {
    if (id && !id->isEmpty())
        set(kMomentsSelectedChatId, *id);
    else
        remove(kMomentsSelectedChatId);
}

// Builds a fresh plan on each call, so a caller may change the result freely. The plan as a whole
// and each of its groups are off, and a group has no last run date yet.
Json PreferenceValueStore::defaultMomentsAutoConfig() {
    Json plan = Json::object();
    plan["enabled"] = false;
    Json groups = Json::array();
    // One group for each hour, 9, 13 and 20, held as floating-point numbers in the JSON.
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

// Each role has a plan under its own key: role "42" uses "moments_auto_config_42". The default is
// returned, not saved, so the key first appears with saveMomentsAutoConfig().
Json PreferenceValueStore::getMomentsAutoConfig(const QString& roleId) const {
    const auto plan = prefjson::read(m_prefs, kMomentsAutoConfigPrefix + roleId);
    if (!plan || !plan->is_object()) return defaultMomentsAutoConfig();
    // A stored object is returned as it is, without filling in fields from the default; a caller
    // has to cope with a missing one.
    return *plan;
}

void PreferenceValueStore::saveMomentsAutoConfig(const QString& roleId, const Json& plan) {
    setJson(kMomentsAutoConfigPrefix + roleId, plan);
}

// ---- Notebook ----

QStringList PreferenceValueStore::getNotebookAutoLoadCategories(const QString& chatId) const {
    const auto list = prefjson::read(m_prefs, kNotebookAutoLoadPrefix + QLatin1Char('_') + chatId);
    QStringList out;
    if (!list || !list->is_array()) return out;
    // Repeats are dropped on reading as well as on saving, each category staying at its first
    // place: a, b, a reads as a, b.
    for (const QString& c : jsonStringList(*list))
        if (!out.contains(c)) out << c;
    return out;
}

void PreferenceValueStore::saveNotebookAutoLoadCategories(const QString& chatId, const QStringList& categories) {
    QStringList unique;
    for (const QString& c : categories)
        if (!unique.contains(c)) unique << c;
    setJson(kNotebookAutoLoadPrefix + QLatin1Char('_') + chatId, toJsonArray(unique));
}

// Reads, changes and saves the list in one go and answers the list as it then stands, so the
// caller need not read it again.
QStringList PreferenceValueStore::setNotebookAutoLoad(const QString& chatId, const QString& category, bool on) {
    QStringList categories = getNotebookAutoLoadCategories(chatId);
    // Already in the wanted state, on or off: nothing is written. With a and b stored, switching b
    // off goes on and saves a alone; switching b on stops here.
    if (on == categories.contains(category)) return categories;
    if (on)
        categories << category;
    else
        categories.removeAll(category);
    saveNotebookAutoLoadCategories(chatId, categories);
    return categories;
}

// ---- Floating ball ----

bool PreferenceValueStore::isFloatingBallEnabled() const {
    return m_prefs.getBool(kFloatingBallEnabled).value_or(false);
}
void PreferenceValueStore::setFloatingBallEnabled(bool enabled) { set(kFloatingBallEnabled, enabled); }
double PreferenceValueStore::getFloatingBallAlpha() const {
    return m_prefs.getDouble(kFloatingBallAlpha).value_or(0.3);
}
// The range 0 to 1 is kept on writing, so 1.4 is stored as 1.0; the getter returns the stored
// number without checking it.
void PreferenceValueStore::setFloatingBallAlpha(double alpha) { set(kFloatingBallAlpha, std::clamp(alpha, 0.0, 1.0)); }

// Half a position is no position: both coordinates must be there and be numbers. The point 0, 0 is
// a valid answer, distinct from nullopt.
std::optional<QPointF> PreferenceValueStore::getFloatingBallPosition() const {
    const auto pos = prefjson::read(m_prefs, kFloatingBallPosition);
    if (!pos || !pos->is_object()) return std::nullopt;
    const auto x = pos->find("x");
    const auto y = pos->find("y");
    // The checks against end() come first, since the iterators may not be followed before that.
    if (x == pos->end() || y == pos->end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return QPointF(x->get<double>(), y->get<double>());
}

void PreferenceValueStore::saveFloatingBallPosition(double x, double y) {
    Json pos = Json::object();
    pos["x"] = x;
    pos["y"] = y;
    setJson(kFloatingBallPosition, pos);
}

std::optional<QString> PreferenceValueStore::getFloatingBallLastRoute() const {
    return m_prefs.getString(kFloatingBallLastRoute);
}
void PreferenceValueStore::setFloatingBallLastRoute(const QString& route) { set(kFloatingBallLastRoute, route); }

// ---- Search history and shortcuts ----

QStringList PreferenceValueStore::getSearchKeywordHistory() const {
    return m_prefs.getStringList(kSearchKeywordHistory).value_or(QStringList());
}

// The newest keyword stands first, and one searched again moves to the front instead of appearing
// twice.
void PreferenceValueStore::saveSearchKeywordHistory(const QString& keyword) {
    QStringList list = getSearchKeywordHistory();
    list.removeAll(keyword);
    list.prepend(keyword);
    // With 20 keywords stored, a new one makes 21 and the last, the oldest, is cut; a repeated one
    // leaves 20. Cutting to the limit also shortens a stored list that was longer by more than
    // one.
    if (list.size() > kMaxSearchKeywords) list = list.mid(0, kMaxSearchKeywords);
    set(kSearchKeywordHistory, list);
}

// Removes the key itself; the getter answers an empty list for a missing one.
void PreferenceValueStore::clearSearchKeywordHistory() { remove(kSearchKeywordHistory); }

QStringList PreferenceValueStore::getShortcutFavorites() const {
    return m_prefs.getStringList(kShortcutFavorites).value_or(QStringList());
}
void PreferenceValueStore::saveShortcutFavorites(const QStringList& favorites) { set(kShortcutFavorites, favorites); }

// ---- Cloud, lab, group chat ----

bool PreferenceValueStore::getCloudChatSyncEnabled() const {
    return m_prefs.getBool(kCloudChatSyncEnabled).value_or(false);
}
void PreferenceValueStore::setCloudChatSyncEnabled(bool enabled) { set(kCloudChatSyncEnabled, enabled); }
// The same text that valueChanged carries for this setting, so a listener can compare without
// spelling the key itself.
QString PreferenceValueStore::cloudChatSyncEnabledKey() { return kCloudChatSyncEnabled; }
QString PreferenceValueStore::defaultCloudApiBaseUrl() { return QStringLiteral("https://sync.vorel.app/api"); }
QString PreferenceValueStore::getCloudApiBaseUrl() const {
    return m_prefs.getString(kCloudApiBaseUrl).value_or(defaultCloudApiBaseUrl());
}
void PreferenceValueStore::setCloudApiBaseUrl(const QString& url) { set(kCloudApiBaseUrl, url); }

bool PreferenceValueStore::isLabEnabled() const { return m_prefs.getBool(kLabEnabled).value_or(false); }
void PreferenceValueStore::setLabEnabled(bool enabled) { set(kLabEnabled, enabled); }
QString PreferenceValueStore::labEnabledKey() { return kLabEnabled; }
bool PreferenceValueStore::getGroupChatEnabled() const { return m_prefs.getBool(kGroupChatEnabled).value_or(false); }
void PreferenceValueStore::saveGroupChatEnabled(bool enabled) { set(kGroupChatEnabled, enabled); }

// ---- LivePages ----

std::optional<QString> PreferenceValueStore::getLivePageApiConfigId() const {
    return m_prefs.getString(kLivePageApiConfigId);
}
void PreferenceValueStore::setLivePageApiConfigId(const std::optional<QString>& id) {
    if (id)
        set(kLivePageApiConfigId, *id);
    else
        remove(kLivePageApiConfigId);
}

// Values come back as texts whatever their stored type: the number 5 reads as "5". The object
// check stands first because toTextMap() throws for anything else.
Json PreferenceValueStore::getLivePageEnvVariables() const {
    const auto vars = prefjson::read(m_prefs, kLivePageEnvVariables);
    if (!vars || !vars->is_object()) return Json::object();
    return prefjson::toTextMap(*vars);
}
// Stored as given; the conversion to texts happens on reading.
void PreferenceValueStore::saveLivePageEnvVariables(const Json& variables) {
    setJson(kLivePageEnvVariables, variables);
}

// ---- Display defaults, common texts, drafts ----

std::optional<Json> PreferenceValueStore::getDefaultDisplaySettings() const {
    const auto s = prefjson::read(m_prefs, kDefaultDisplaySettings);
    if (!s || !s->is_object()) return std::nullopt;
    return s;
}
void PreferenceValueStore::saveDefaultDisplaySettings(const Json& settings) {
    setJson(kDefaultDisplaySettings, settings);
}
void PreferenceValueStore::clearDefaultDisplaySettings() { remove(kDefaultDisplaySettings); }

// Elements that are not objects are left out, which also keeps toTextMap() from throwing on them.
// One bad element therefore does not hide the readable records around it.
Json PreferenceValueStore::getCommonTexts() const {
    const auto list = prefjson::read(m_prefs, kCommonTexts);
    Json out = Json::array();
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list)
        if (e.is_object()) out.push_back(prefjson::toTextMap(e));
    return out;
}
void PreferenceValueStore::saveCommonTexts(const Json& texts) { setJson(kCommonTexts, texts); }

// Finds stored text that getCommonTexts() would show as empty or shortened. For a list of one
// object and the number 5, that getter returns the one object and this method the whole text. As
// saveCommonTexts() replaces the entire value, the text has to be taken from here before a save to
// be kept.
std::optional<QString> PreferenceValueStore::unreadableCommonTexts() const {
    const auto text = m_prefs.getString(kCommonTexts);
    // Blank text holds nothing to preserve, so it does not count as unreadable.
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    const auto list = parseJson(*text);
    // An empty list is readable: all_of answers true when there is nothing to test.
    const bool readable = list && list->is_array() &&
                          std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); });
    if (readable) return std::nullopt;
    return text;
}

// The drafts of all chats share one JSON object under one key, with the chat id as the name. A
// change to any draft is therefore noted as a change of that one key, without saying which chat it
// was.
Json PreferenceValueStore::draftMessages() const {
    const auto map = prefjson::read(m_prefs, kDraftMessages);
    if (!map || !map->is_object()) return Json::object();
    return prefjson::toTextMap(*map);
}

QString PreferenceValueStore::getDraftMessage(const QString& chatId) const {
    const Json drafts = draftMessages();
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole call; it must not be kept in a variable first.
    return jsonText(drafts, toStd(chatId).c_str());
}

// An empty text is stored as an entry too; taking a chat out of the object is left to
// deleteDraftMessage().
void PreferenceValueStore::saveDraftMessage(const QString& chatId, const QString& text) {
    Json drafts = draftMessages();
    drafts[toStd(chatId)] = toStd(text);
    setJson(kDraftMessages, drafts);
}

void PreferenceValueStore::deleteDraftMessage(const QString& chatId) {
    Json drafts = draftMessages();
    // erase() answers how many entries went. For a chat without a draft that is 0, and the stored
    // text is not written again.
    if (drafts.erase(toStd(chatId)) > 0) setJson(kDraftMessages, drafts);
}

// ---- Theme and language ----

QColor PreferenceValueStore::getThemeColor() const {
    const auto stored = m_prefs.getInt(kThemeColor);
    // The cast keeps the low 32 bits, so an opaque blue stored as 4278190335 or as the signed
    // -16776961 gives the same colour.
    return QColor::fromRgba(stored ? QRgb(quint32(*stored)) : QRgb(ThemeService::kDefaultColor));
}

// rgba() is unsigned, so widening it to 64 bits keeps it positive: opaque colours are above the
// range of a signed 32-bit number.
void PreferenceValueStore::saveThemeColor(const QColor& color) { set(kThemeColor, qint64(color.rgba())); }

QString PreferenceValueStore::themeColorKey() { return kThemeColor; }
QString PreferenceValueStore::historyColorsKey() { return kHistoryColors; }

// Each entry is the ARGB value in decimal, opaque red being "4294901760". Entries that do not
// parse as an unsigned 32-bit number are skipped, and the rest keep their order.
QList<QColor> PreferenceValueStore::getHistoryColors() const {
    QList<QColor> out;
    for (const QString& entry : m_prefs.getStringList(kHistoryColors).value_or(QStringList())) {
        // The flag is needed because 0 is itself a valid value, fully transparent black.
        bool ok = false;
        const quint32 argb = entry.toUInt(&ok);
        if (ok) out << QColor::fromRgba(argb);
    }
    return out;
}

// Keeps the latest colours first, without repeats. With A, B, C stored, adding D gives D, A, B,
// and adding C gives C, A, B.
void PreferenceValueStore::addHistoryColor(const QColor& color) {
    const quint32 argb = color.rgba();
    const auto& presets = ThemeService::presetColors;
    // A preset colour is not recorded and leaves the history unchanged. The comparison includes
    // alpha, so a preset's colour with another transparency does count as new.
    if (std::find(presets.begin(), presets.end(), argb) != presets.end()) return;
    QStringList history = m_prefs.getStringList(kHistoryColors).value_or(QStringList());
    const QString text = QString::number(argb);
    // One removal is enough, because each colour added here first takes out its earlier entry.
    history.removeOne(text);
    history.prepend(text);
    // An add lengthens the list by at most one, so dropping one entry restores the limit.
    if (history.size() > kHistoryColorLimit) history.removeLast();
    set(kHistoryColors, history);
}

// Both a missing and an empty value mean "system", so the answer is never empty.
QString PreferenceValueStore::getSelectedLocale() const {
    const QString stored = m_prefs.getString(kSelectedLocale).value_or(QString());
    return stored.isEmpty() ? QStringLiteral("system") : stored;
}

QString PreferenceValueStore::selectedLocaleKey() { return kSelectedLocale; }

void PreferenceValueStore::setSelectedLocale(const QString& code) { set(kSelectedLocale, code); }

}  // namespace vorel
