/*
 * Holds the editable state of one chat's settings: it reads a chat record into typed values,
 * offers roles, masks, API configurations and prompts to pick from, and turns the result back into
 * a record. The constructor fills the values from the record alone; load() then fetches the lists
 * from the stores and reads the record again. Edits follow two paths: most stay in m_values and
 * the public members until buildSavedRecord() collects them, while applyNow() also notes the
 * change in m_applied and hands a record to the m_onSaved callback at once. Role, mask and API
 * edits go straight to the stores, working on the list as stored, and the page's lists are
 * refreshed from what was written. State changes are announced through changed().
 */
#include "chat/chat_management_model.h"

#include "chat/display_settings.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "roles/role_config.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "storage/stores/role_store.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <memory>

namespace vorel {

namespace {

// The stored configurations without a second one of the same id (an edit run in the store).
bool dropDuplicateApis(Json& configs) {
    // The return value tells whether the list shrank, and configs is replaced in that case alone;
    // comparing sizes is enough because the de-duplication removes entries and never alters one.
    Json kept = ChatManagementModel::dedupeApiConfigsById(configs);
    if (kept.size() == configs.size()) return false;
    configs = std::move(kept);
    return true;
}

// The masks as stored after a write of the page's, else the page's own list.
Json storedMasksOr(const RoleStore& store, const Json& kept) {
    // The write has already succeeded when this runs, so a failing read is logged and the page
    // goes on with the list it had instead of losing its masks.
    try {
        return store.getMaskConfigs();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagement - reading the masks failed: ") + errorText(e));
        return kept;
    }
}

// Decides how readAs() interprets a stored value and whether clamped() and coerced() touch it.
// Color is an integer kept to 32 bits, and Time is either a string or null.
enum class Kind : quint8 { Bool, Float, Int, Text, Color, Time };

// Describes one record key. With the default limits the range is the whole of qint64, so clamping
// changes nothing for an Int field that names no range of its own.
struct Field {
    // Borrowed pointer, not a copy: it must point to a string that lives as long as the static
    // field list does.
    const char* key;
    Kind kind;
    Json pageDefault;
    qint64 min = std::numeric_limits<qint64>::min();
    qint64 max = std::numeric_limits<qint64>::max();
    bool clampOnSave = true;
};

// The switches share the suffix of the colours they belong to: "user_bubble_color" is a colour,
// but "use_custom_user_bubble_color" is a boolean and has to keep its Bool kind.
bool isColorKey(const std::string& key) { return key.ends_with("_color") && !key.starts_with("use_custom_"); }

// Every value the page loads from the record, with what it shows when the key is absent.
const std::vector<Field>& fields() {
    static const std::vector<Field> list = [] {
        std::vector<Field> f = {
            {"role_play_enabled", Kind::Bool, false},
            {"enable_time_prompt", Kind::Bool, true},
            {"long_term_memory_enabled", Kind::Bool, false},
            {"auto_extract_memory", Kind::Bool, true},
            {"add_time_to_memory", Kind::Bool, true},
            {"max_memories", Kind::Int, 1000, 1, 1000},
            {"memory_extraction_trigger", Kind::Int, 1, 1, 30},
            {"memory_extraction_min_messages", Kind::Int, 4, 1, 30},
            {"save_memory_to_kb", Kind::Bool, false},
            {"memory_kb_file", Kind::Text, ""},
            {"update_role_info_to_notebook", Kind::Bool, false},
            {"persistent_memory_enabled", Kind::Bool, false},
            // Kept within its range when loaded only; the slider cannot leave it afterwards.
            {"persistent_memory_context_count", Kind::Int, 5, 5, 100, false},
            {"enable_full_text_search_tool", Kind::Bool, false},
            {"recent_history_count", Kind::Int, 0},
            {"stream_enabled", Kind::Bool, true},
            {"override_global_settings", Kind::Bool, false},
            {"conversation_max_tokens", Kind::Int, 128000},
            {"conversation_history_count", Kind::Int, 6000},
            {"auto_speech_enabled", Kind::Bool, false},
            {"sync_to_cloud_enabled", Kind::Bool, false},
            {"auto_sync_enabled", Kind::Bool, false},
            {"last_sync_time", Kind::Time, nullptr},
        };
        // Display settings take their kind from the type of their built-in value. The colour test
        // comes last so that the key's name overrides the kind found from the type. Because the
        // key pointers are borrowed through c_str(), the strings behind members() must outlive
        // this list.
        for (const auto& [key, builtIn] : DisplaySettings::members()) {
            Kind kind = Kind::Text;
            if (builtIn.is_boolean()) kind = Kind::Bool;
            if (builtIn.is_number_float()) kind = Kind::Float;
            if (isColorKey(key)) kind = Kind::Color;
            f.push_back({nullptr, kind, builtIn});
            f.back().key = key.c_str();
        }
        return f;
    }();
    return list;
}

// Compares the text of the keys, not the pointers. Keys with special handling, such as "title" or
// "config", have no entry and give null, so callers must check the result before using it.
const Field* fieldOf(const char* key) {
    for (const Field& f : fields())
        if (qstrcmp(f.key, key) == 0) return &f;
    return nullptr;
}

// A record value of the field's kind, else the page default. Numbers of the other numeric kind are
// taken (a float count is truncated); a colour keeps its low 32 bits.
Json readAs(const Field& f, const Json* value) {
    // An absent key and a stored null are treated alike. A value of the wrong type falls back as
    // well instead of raising an error, so a damaged record still loads.
    if (!value || value->is_null()) return f.pageDefault;
    switch (f.kind) {
    case Kind::Bool:
        return value->is_boolean() ? *value : f.pageDefault;
    case Kind::Text:
        return value->is_string() ? *value : f.pageDefault;
    case Kind::Time:
        return value->is_string() ? *value : Json();
    case Kind::Float:
        return value->is_number() ? Json(value->get<double>()) : f.pageDefault;
    case Kind::Int:
        // Unsigned values are tested first because is_number_integer() is true for them too.
        // Capping at f.max before the cast keeps a huge number from turning negative: 5000 for
        // "max_memories" becomes 1000 here already.
        if (value->is_number_unsigned())
            return Json(qint64(std::min<std::uint64_t>(value->get<std::uint64_t>(), std::uint64_t(f.max))));
        if (value->is_number_integer()) return Json(value->get<qint64>());
        if (value->is_number_float()) {
            const double d = value->get<double>();
            // NaN is the one value that differs from itself; it has no integer form, so the
            // default is used.
            if (d != d) return f.pageDefault;
            // Casting a double outside the qint64 range is undefined, so it is first limited to
            // 9.2e18 either way, just inside the type's limit of about 9.22e18.
            return Json(qint64(std::clamp(d, -9.2e18, 9.2e18)));
        }
        return f.pageDefault;
    case Kind::Color:
        if (value->is_number_unsigned()) return Json(qint64(value->get<std::uint64_t>() & 0xFFFFFFFFULL));
        // A colour stored as a negative signed number maps to the same 32 bits read as unsigned:
        // -16777216 becomes 4278190080 (0xFF000000).
        if (value->is_number_integer()) return Json(qint64(quint32(value->get<qint64>())));
        return f.pageDefault;
    }
    return f.pageDefault;
}

// Limits Int values alone; other kinds, and an Int field that holds null, pass unchanged. A
// "persistent_memory_context_count" of 2 becomes 5, and one of 400 becomes 100.
Json clamped(const Field& f, Json value) {
    if (f.kind != Kind::Int || !value.is_number_integer()) return value;
    return Json(std::clamp(value.get<qint64>(), f.min, f.max));
}

// The value kept to the field's kind (what a control hands in may be a double for an integer).
Json coerced(const Field& f, Json value) {
    // The fraction is cut off, not rounded: a slider value of 12.7 is kept as 12. No range is
    // applied here; that is left to clamped().
    if (f.kind == Kind::Int && value.is_number_float()) return Json(qint64(value.get<double>()));
    if (f.kind == Kind::Float && value.is_number()) return Json(value.get<double>());
    return value;
}

// Upper limit shared by the token budget and the history count; overrideFieldError() names the
// same number in its message, so the two must change together.
constexpr qint64 kOverrideMax = 9999999999999LL;

// Numbers and booleans count as filled whatever their value, so 0 and false give true; emptiness
// is judged for strings, objects and arrays.
bool isNonEmpty(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_object() || it->is_array()) return !it->empty();
    return true;
}

// Gives a copy of the first match, so changing the result does not change the list. A missing id,
// a list that is no array and an id that is not found all end in nullopt.
std::optional<Json> findById(const Json& list, const std::optional<QString>& id) {
    if (!id || !list.is_array()) return std::nullopt;
    for (const Json& item : list)
        if (item.is_object() && jsonText(item, "id") == *id) return item;
    return std::nullopt;
}

// Reads the id inside an embedded object such as record["role"]. An id that is not a string is
// turned into text, so that it can be compared with the ids findById() reads from the lists.
std::optional<QString> idOf(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return std::nullopt;
    const auto id = it->find("id");
    if (id == it->end() || id->is_null()) return std::nullopt;
    return jsonAsText(*id);
}

// Keys are kept even when their value is no boolean; such a value becomes false. For example {"a":
// true, "b": "yes"} gives {"a": true, "b": false}.
Json boolMap(const Json& record, const char* key) {
    Json out = Json::object();
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return out;
    for (auto m = it->begin(); m != it->end(); ++m) out[m.key()] = m.value().is_boolean() && m.value().get<bool>();
    return out;
}

}  // namespace

// A record that is no object is replaced by an empty one, so the lookups and copies made later can
// rely on an object. The values are usable right away, but the pick lists and prompt groups stay
// unfilled until load() has run.
ChatManagementModel::ChatManagementModel(Json record, AppStores& stores, Saved onSaved, QObject* parent)
    : QObject(parent), m_record(record.is_object() ? std::move(record) : Json::object()), m_stores(stores),
      m_onSaved(std::move(onSaved)) {
    readValues();
}

QString ChatManagementModel::chatId() const { return jsonText(m_record, "id"); }

// Everything is read into local variables first and moved to the members after the last read. A
// failure midway therefore leaves the lists and values as they were, sets m_loadError and returns
// false.
QCoro::Task<bool> ChatManagementModel::load(QString allGroup) {
    Json readRoles, readMasks, readApis, prompts;
    try {
        readRoles = m_stores.roles().getRoleConfigs();
        readMasks = m_stores.roles().getMaskConfigs();
        auto reading = m_stores.apiConfigs().getApiConfigs();
        const Json stored = co_await std::move(reading);
        readApis = dedupeApiConfigsById(stored);
        // The shortened list is written back when something was dropped. A failed write is merely
        // logged, because readApis is already free of duplicates and the page can work with it.
        if (stored.is_array() && readApis.size() < stored.size()) {
            auto saving = m_stores.apiConfigs().editApiConfigs(dropDuplicateApis);
            if (!co_await std::move(saving))
                logLine(QStringLiteral("ChatManagement - storing the de-duplicated API list failed"));
        }
        prompts = m_stores.prompts().getInjectedPrompts();
    } catch (const std::exception& e) {
        m_loadError = errorText(e);
        logLine(QStringLiteral("ChatManagement - loading the chat settings failed: ") + m_loadError);
        emit changed();
        co_return false;
    }
    roles = readRoles.is_array() ? readRoles : Json::array();
    masks = readMasks.is_array() ? readMasks : Json::array();
    apis = readApis;
    manualPrompts = Json::array();
    if (prompts.is_array())
        for (const Json& p : prompts)
            if (p.is_object() && jsonText(p, "enableStatus") == QLatin1String("manual")) manualPrompts.push_back(p);
    // The group name and manualPrompts have to be set before readValues(), which ends by building
    // the prompt groups from both.
    allGroupName = allGroup;
    readValues();
    m_loaded = true;
    m_loadError.clear();
    emit changed();
    co_return true;
}

// Rebuilds the values, texts and selections from m_record. Edits made through setValue() or the
// tap methods are discarded by this; those made through applyNow() are put back from m_applied.
void ChatManagementModel::readValues() {
    m_values = Json::object();
    for (const Field& f : fields()) {
        const auto it = m_record.find(f.key);
        m_values[f.key] = clamped(f, readAs(f, it == m_record.end() ? nullptr : &*it));
    }
    // What an immediate change handed over stays for the whole visit.
    for (auto it = m_applied.begin(); it != m_applied.end(); ++it)
        if (m_values.contains(it.key())) m_values[it.key()] = it.value();
    title = jsonText(m_record, "title");
    systemPrompt = jsonText(m_record, "system_prompt");
    // The two texts are taken after the m_applied entries were laid over the values, so the input
    // fields show the number that is in force.
    budgetText = QString::number(integer("conversation_max_tokens"));
    historyText = QString::number(integer("conversation_history_count"));
    selectedRoleId = idOf(m_record, "role");
    selectedMaskId = idOf(m_record, "mask");
    selectedApiId = idOf(m_record, "api");
    enabledPromptIds.clear();
    if (const auto config = m_record.find("config"); config != m_record.end() && config->is_object())
        if (const auto ids = config->find("enabledPromptIds"); ids != config->end() && ids->is_array())
            for (const Json& id : *ids) {
                // Repeated ids are skipped, and the first occurrence decides the order: a, b, a
                // becomes a, b.
                const QString text = jsonAsText(id);
                if (!enabledPromptIds.contains(text)) enabledPromptIds << text;
            }
    // An applied map replaces the recorded one as a whole. This works because switchTool() and
    // switchMcpServer() store the complete map and not just the entry that changed.
    enabledTools =
        m_applied.contains("enabled_tools") ? m_applied["enabled_tools"] : boolMap(m_record, "enabled_tools");
    enabledMcpServers = m_applied.contains("enabled_mcp_servers") ? m_applied["enabled_mcp_servers"]
                                                                  : boolMap(m_record, "enabled_mcp_servers");
    for (const ToolRow& t : offeredTools)
        if (!enabledTools.contains(toStd(t.name))) enabledTools[toStd(t.name)] = false;
    buildGroups();
}

// The group holding all prompts comes first, the others follow in the order they first appear
// among the prompts. The current group and the expanded prompts are reset, since they may refer to
// groups or prompts that are gone.
void ChatManagementModel::buildGroups() {
    groups = {allGroupName};
    currentGroup = allGroupName;
    groupPromptIds.clear();
    groupPromptIds[allGroupName] = {};
    expandedPrompts.clear();
    for (const Json& p : manualPrompts) {
        const QString id = jsonText(p, "id");
        groupPromptIds[allGroupName] << id;
        const QString group = jsonText(p, "group");
        if (group.isEmpty()) continue;
        if (!groups.contains(group)) groups << group;
        // A prompt whose own group bears the name of the all-prompts group was added to that list
        // above; without this check its id would be there twice.
        if (group != allGroupName) groupPromptIds[group] << id;
    }
}

// An unknown key gives null, which flag(), number(), integer() and text() turn into false, 0, 0
// and an empty string.
Json ChatManagementModel::value(const char* key) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? Json() : *it;
}

bool ChatManagementModel::flag(const char* key) const {
    const Json v = value(key);
    return v.is_boolean() && v.get<bool>();
}

double ChatManagementModel::number(const char* key) const {
    const Json v = value(key);
    return v.is_number() ? v.get<double>() : 0.0;
}

qint64 ChatManagementModel::integer(const char* key) const {
    const Json v = value(key);
    if (v.is_number_integer()) return v.get<qint64>();
    return v.is_number() ? qint64(v.get<double>()) : 0;
}

QString ChatManagementModel::text(const char* key) const {
    const Json v = value(key);
    return v.is_string() ? toQ(v.get<std::string>()) : QString();
}

// The change stays on the page: it is not entered in m_applied and m_onSaved is not called. The
// kind is enforced here, the range not until buildSavedRecord().
void ChatManagementModel::setValue(const char* key, Json v) {
    if (const Field* f = fieldOf(key)) v = coerced(*f, std::move(v));
    m_values[key] = std::move(v);
    emit changed();
}

// For changes that take effect without the page being saved. The tool and server maps have members
// of their own, other keys go to m_values. The m_applied entry must be in place before the
// callback, because appliedRecord() builds its result from it.
void ChatManagementModel::applyNow(const char* key, Json v) {
    if (qstrcmp(key, "enabled_tools") == 0)
        enabledTools = v;
    else if (qstrcmp(key, "enabled_mcp_servers") == 0)
        enabledMcpServers = v;
    else {
        if (const Field* f = fieldOf(key)) v = coerced(*f, std::move(v));
        m_values[key] = v;
    }
    m_applied[key] = std::move(v);
    emit changed();
    if (m_onSaved) m_onSaved(appliedRecord());
}

// Combines the original record with the immediate changes and nothing else. If the title was
// edited and a tool then switched, the record handed over has the new tool map but still the old
// title.
Json ChatManagementModel::appliedRecord() const {
    Json copy = m_record;
    for (auto it = m_applied.begin(); it != m_applied.end(); ++it) copy[it.key()] = it.value();
    return copy;
}

// ---- Pickers ----

std::optional<Json> ChatManagementModel::selectedRole() const { return findById(roles, selectedRoleId); }
// The result can be empty although an id is selected, namely when the list does not hold that id,
// as before load(). buildSavedRecord() treats the two cases differently, so test the id to learn
// whether something is selected.
std::optional<Json> ChatManagementModel::selectedMask() const { return findById(masks, selectedMaskId); }
std::optional<Json> ChatManagementModel::selectedApi() const { return findById(apis, selectedApiId); }

// Tapping the selected role clears it, and role play follows the selection in both directions. The
// title is rebuilt afterwards from the new selection, which replaces a title typed by hand.
void ChatManagementModel::tapRole(const QString& id) {
    if (selectedRoleId == id) {
        selectedRoleId.reset();
        m_values["role_play_enabled"] = false;
    } else {
        selectedRoleId = id;
        m_values["role_play_enabled"] = true;
    }
    title = defaultTitle(selectedRole().value_or(Json::object()), selectedMask().value_or(Json::object()));
    emit changed();
}

// Toggles like tapRole() and also rebuilds the title, but leaves the role play switch alone.
void ChatManagementModel::tapMask(const QString& id) {
    if (selectedMaskId == id)
        selectedMaskId.reset();
    else
        selectedMaskId = id;
    title = defaultTitle(selectedRole().value_or(Json::object()), selectedMask().value_or(Json::object()));
    emit changed();
}

// Unlike roles and masks, the selected configuration is not cleared by a second tap, so tapping
// never leaves the chat without one.
void ChatManagementModel::tapApi(const QString& id) {
    if (selectedApiId == id) return;
    selectedApiId = id;
    emit changed();
}

// Switching role play off also turns "allow_new_topic" on; switching it back on does not undo
// that.
void ChatManagementModel::setRolePlay(bool on) {
    m_values["role_play_enabled"] = on;
    if (!on) m_values["allow_new_topic"] = true;
    emit changed();
}

// Needs both sides: the role must carry language parameters and the API configuration a speech
// model. An id whose entry is not in the loaded lists counts as not selected.
bool ChatManagementModel::autoSpeechAvailable() const {
    const auto role = selectedRole();
    const auto api = selectedApi();
    return role && api && isNonEmpty(*role, "language_params") && isNonEmpty(*api, "speechModel");
}

void ChatManagementModel::putRole(const Json& role) {
    if (!role.is_object()) return;
    // The role goes into the list as stored now: a role added elsewhere while this page was open
    // (a card imported from the browser) stays.
    Json written;
    // The edit copies the complete list into written, so the page shows what went to the store,
    // including roles it had not seen before.
    auto place = [&role, &written](Json& stored) {
        RoleConfig::upsertRole(stored, role, RoleConfig::NewRolePlace::End);
        written = stored;
        return true;
    };
    if (!m_stores.roles().editRoleConfigs(place)) return;
    roles = std::move(written);
    emit changed();
}

// Does nothing unless the selected role is in the list, which also guarantees that selectedRoleId
// holds a value when it is dereferenced below.
void ChatManagementModel::putEditedRole(Json role) {
    if (!role.is_object() || !selectedRole()) return;
    // The editor keeps the role's id; without one the delivered role still replaces the picked one.
    if (!role.contains("id")) role["id"] = toStd(*selectedRoleId);
    putRole(role);
}

void ChatManagementModel::addMask(const Json& mask) {
    if (!mask.is_object()) return;
    if (!m_stores.roles().putMaskConfig(mask)) return;
    masks = storedMasksOr(m_stores.roles(), masks);
    emit changed();
}

// The entry to replace is found by the selected id, not by an id in the delivered mask. The active
// flag is a text, "true" or "false", and counts as "false" when the stored mask has none.
void ChatManagementModel::putEditedMask(Json mask) {
    if (!mask.is_object() || !selectedMaskId) return;
    const QString id = *selectedMaskId;
    // The mask keeps its active flag as it is stored now.
    const bool edited = m_stores.roles().editMaskConfig(id, [&mask](Json& stored) {
        mask["isActive"] = toStd(jsonText(stored, "isActive", QStringLiteral("false")));
        stored = mask;
        return true;
    });
    if (!edited) return;
    masks = storedMasksOr(m_stores.roles(), masks);
    emit changed();
}

// With editingSelected the entry of the selected id is replaced and keeps its stored active flag.
// Otherwise an entry with the same id as config is replaced, flag included. When neither finds a
// match, the configuration is appended.
QCoro::Task<bool> ChatManagementModel::putApi(Json config, bool editingSelected) {
    if (!config.is_object()) co_return false;
    // The configuration goes into the list as stored now, not into the page's copy of it.
    const std::optional<QString> replaced = editingSelected ? selectedApiId : std::nullopt;
    // The edit may run while this coroutine is suspended, so the lambda holds copies of its inputs
    // and shares ownership of the result instead of referring to local variables or the model.
    auto written = std::make_shared<Json>();
    auto place = [config, editingSelected, replaced, written](Json& configs) mutable {
        bool placed = false;
        if (editingSelected) {
            for (Json& entry : configs) {
                if (!replaced || jsonText(entry, "id") != *replaced) continue;
                config["isActive"] = toStd(jsonText(entry, "isActive", QStringLiteral("false")));
                entry = config;
                placed = true;
                break;
            }
        } else if (const QString id = jsonText(config, "id"); !id.isEmpty()) {
            for (Json& entry : configs)
                if (jsonText(entry, "id") == id) {
                    entry = config;
                    placed = true;
                    break;
                }
        }
        if (!placed) configs.push_back(config);
        *written = configs;
        return true;
    };
    // The model can be destroyed while the write is pending. The guard is checked before any
    // member is touched, and the caller still learns whether the write succeeded.
    QPointer<ChatManagementModel> self(this);
    auto saving = m_stores.apiConfigs().editApiConfigs(std::move(place));
    const bool saved = co_await std::move(saving);
    if (!self || !saved) co_return saved;
    apis = dedupeApiConfigsById(*written);
    emit changed();
    co_return true;
}

QCoro::Task<void> ChatManagementModel::reloadApiConfigs() {
    try {
        auto reading = m_stores.apiConfigs().getApiConfigs();
        const Json stored = co_await std::move(reading);
        Json list = dedupeApiConfigsById(stored);
        if (stored.is_array() && list.size() < stored.size()) {
            auto saving = m_stores.apiConfigs().editApiConfigs(dropDuplicateApis);
            co_await std::move(saving);
        }
        apis = std::move(list);
        // A selection whose configuration has disappeared from the store is cleared, so the
        // pickers do not point to an entry that no longer exists.
        if (selectedApiId && !findById(apis, selectedApiId)) selectedApiId.reset();
        emit changed();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatManagement - reloading the API configurations failed: ") + errorText(e));
    }
}

// ---- Prompts ----

Json ChatManagementModel::filteredPrompts() const {
    // The all-prompts group needs no filtering. For another group the ids collected by
    // buildGroups() are used, and the result keeps the order of manualPrompts.
    if (currentGroup == allGroupName) return manualPrompts;
    const QStringList ids = groupPromptIds.value(currentGroup);
    Json out = Json::array();
    for (const Json& p : manualPrompts)
        if (ids.contains(jsonText(p, "id"))) out.push_back(p);
    return out;
}

void ChatManagementModel::setPromptEnabled(const QString& id, bool on) {
    if (on && !enabledPromptIds.contains(id)) enabledPromptIds << id;
    if (!on) enabledPromptIds.removeAll(id);
    emit changed();
}

// Acts on the prompts of the current group and leaves the state of others as it is. Ids already
// enabled are not added again, so the order of the earlier ones is kept.
void ChatManagementModel::toggleGroupPrompts(bool enable) {
    for (const QString& id : groupPromptIds.value(currentGroup)) {
        if (enable && !enabledPromptIds.contains(id)) enabledPromptIds << id;
        if (!enable) enabledPromptIds.removeAll(id);
    }
    emit changed();
}

// ---- Tools ----

void ChatManagementModel::setToolsAndServers(QList<ToolRow> tools, Json servers) {
    // Newly offered tools and servers start switched off; an existing entry keeps its state.
    // Entries for tools that are not offered at the moment stay in the map, so their setting
    // survives. Servers without an id are skipped, as they would have no key.
    offeredTools = std::move(tools);
    mcpServers = servers.is_array() ? std::move(servers) : Json::array();
    for (const ToolRow& t : offeredTools)
        if (!enabledTools.contains(toStd(t.name))) enabledTools[toStd(t.name)] = false;
    for (const Json& s : mcpServers) {
        const std::string id = toStd(jsonText(s, "id"));
        if (!id.empty() && !enabledMcpServers.contains(id)) enabledMcpServers[id] = false;
    }
    emit changed();
}

// Works on a copy of the whole map, because applyNow() replaces the map and does not merge single
// entries.
void ChatManagementModel::switchTool(const QString& name, bool on) {
    Json map = enabledTools;
    map[toStd(name)] = on;
    applyNow("enabled_tools", std::move(map));
}

void ChatManagementModel::switchMcpServer(const QString& id, bool on) {
    Json map = enabledMcpServers;
    map[toStd(id)] = on;
    applyNow("enabled_mcp_servers", std::move(map));
}

// ---- Save ----

QString ChatManagementModel::overrideFieldError(const QString& text, bool budget) {
    // An empty result means the text is valid. The tests run from coarse to fine, so the
    // conversion below sees nothing but digits; "-5" and "1.5" are turned away as invalid numbers,
    // not as too small.
    if (text.isEmpty())
        return budget ? pickText("请输入最大token数", "Please enter the maximum number of tokens")
                      : pickText("请输入历史对话记录数量", "Please enter the number of history messages");
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) return pickText("请输入有效数字", "Please enter a valid number");
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // Digits beyond what a 64-bit number holds are above the maximum too.
    if (!ok || n > kOverrideMax) return pickText("最大值为9999999999999", "Maximum value is 9999999999999");
    // The lower limits differ: for the budget "99" is refused and "100" accepted, for the history
    // "0" is refused and "1" accepted.
    if (budget && n < 100) return pickText("最小值为100", "Minimum value is 100");
    if (!budget && n < 1) return pickText("最小值为1", "Minimum value is 1");
    return {};
}

// The text is checked only while the override is on, so a half-typed number in a switched-off
// section reports no error.
QString ChatManagementModel::budgetError() const {
    return flag("override_global_settings") ? overrideFieldError(budgetText, true) : QString();
}

QString ChatManagementModel::historyError() const {
    return flag("override_global_settings") ? overrideFieldError(historyText, false) : QString();
}

// The text is kept as typed so that the field can show its error, while the value follows valid
// input alone. Typing "50" over 128000 leaves 128000 in m_values, and that is what would be saved.
void ChatManagementModel::setBudgetText(const QString& t) {
    budgetText = t;
    if (overrideFieldError(t, true).isEmpty()) m_values["conversation_max_tokens"] = t.toLongLong();
}

void ChatManagementModel::setHistoryText(const QString& t) {
    historyText = t;
    if (overrideFieldError(t, false).isEmpty()) m_values["conversation_history_count"] = t.toLongLong();
}

// The keys buildSavedRecord() writes. A value added to fields() must be listed here as well, or an
// edit made through setValue() never reaches the saved record.
const QList<const char*>& ChatManagementModel::savedKeys() {
    static const QList<const char*> keys = {
        "title",
        "system_prompt",
        "chat_display_ratio",
        "role_play_enabled",
        "long_term_memory_enabled",
        "max_memories",
        "stream_enabled",
        "background_opacity",
        "allow_new_topic",
        "concise_input_mode",
        "auto_launch_livepage",
        "focus_input_after_send",
        "auto_extract_memory",
        "add_time_to_memory",
        "update_role_info_to_notebook",
        "enable_time_prompt",
        "show_role_avatar",
        "show_mask_avatar",
        "show_role_name",
        "show_status_bar",
        "font_size",
        "recent_history_count",
        "persistent_memory_enabled",
        "persistent_memory_context_count",
        "enable_full_text_search_tool",
        "auto_speech_enabled",
        "memory_extraction_trigger",
        "memory_extraction_min_messages",
        "save_memory_to_kb",
        "memory_kb_file",
        "user_bubble_color",
        "user_bubble_opacity",
        "role_bubble_color",
        "role_bubble_opacity",
        "use_custom_user_bubble_color",
        "use_custom_role_bubble_color",
        "user_blockquote_background_color",
        "use_custom_user_blockquote_background_color",
        "role_blockquote_background_color",
        "use_custom_role_blockquote_background_color",
        "user_nickname_background_color",
        "use_custom_user_nickname_background_color",
        "role_nickname_background_color",
        "use_custom_role_nickname_background_color",
        "user_text_color",
        "user_text_opacity",
        "role_text_color",
        "role_text_opacity",
        "use_custom_user_text_color",
        "use_custom_role_text_color",
        "role_italic_text_color",
        "role_bold_text_color",
        "use_custom_role_italic_text_color",
        "use_custom_role_bold_text_color",
        "user_italic_text_color",
        "user_bold_text_color",
        "use_custom_user_italic_text_color",
        "use_custom_user_bold_text_color",
        "user_normal_text_font",
        "user_italic_text_font",
        "user_bold_text_font",
        "use_custom_user_normal_text_font",
        "use_custom_user_italic_text_font",
        "use_custom_user_bold_text_font",
        "role_normal_text_font",
        "role_italic_text_font",
        "role_bold_text_font",
        "use_custom_role_normal_text_font",
        "use_custom_role_italic_text_font",
        "use_custom_role_bold_text_font",
        "config",
        "enabled_tools",
        "enabled_mcp_servers",
        "override_global_settings",
        "conversation_max_tokens",
        "conversation_history_count",
        "sync_to_cloud_enabled",
        "auto_sync_enabled",
        "last_sync_time",
    };
    return keys;
}

Json ChatManagementModel::buildSavedRecord() const {
    Json out = m_record;
    for (const char* key : savedKeys()) {
        const std::string k = key;
        if (k == "title")
            out[k] = toStd(title);
        else if (k == "system_prompt")
            out[k] = toStd(systemPrompt);
        else if (k == "user_text_opacity" || k == "role_text_opacity")
            out[k] = 1.0;
        else if (k == "config") {
            // Just the list of enabled prompts is replaced; other settings inside "config" are
            // kept.
            Json config =
                m_record.contains("config") && m_record["config"].is_object() ? m_record["config"] : Json::object();
            config["enabledPromptIds"] = toJsonArray(enabledPromptIds);
            out[k] = std::move(config);
        } else if (k == "enabled_tools")
            out[k] = enabledTools;
        else if (k == "enabled_mcp_servers")
            out[k] = enabledMcpServers;
        else {
            const Field* f = fieldOf(key);
            Json v = value(key);
            // The range is enforced on saving because setValue() does not do it: a "max_memories"
            // of 5000 is stored as 1000. Fields with clampOnSave off are written as they stand.
            if (f && f->clampOnSave) v = clamped(*f, std::move(v));
            out[k] = std::move(v);
        }
    }
    // No selected id removes the role from the chat. An id that is missing from the loaded list,
    // for instance one deleted elsewhere, keeps the role embedded in the record, with its values
    // turned into text. The mask follows the same rule.
    if (!selectedRoleId)
        out.erase("role");
    else
        out["role"] = findById(roles, selectedRoleId).value_or(convertToStringMap(m_record.value("role", Json())));
    if (!selectedMaskId)
        out.erase("mask");
    else
        out["mask"] = findById(masks, selectedMaskId).value_or(convertToStringMap(m_record.value("mask", Json())));
    // A chat carries its configuration without keys; requests resolve them by id.
    if (selectedApiId)
        out["api"] = ApiConfigStore::withoutApiKeys(
            findById(apis, selectedApiId).value_or(convertToStringMap(m_record.value("api", Json()))));
    // Without a selected API id the "api" entry copied from m_record stays in the result, whereas
    // an unselected role or mask is erased.
    return out;
}

// ---- Display defaults ----

Json ChatManagementModel::displayDefaultsFromValues() const { return DisplaySettings::fromRecord(m_values); }

void ChatManagementModel::resetDisplayValues() {
    // Resets the page's values alone; the chat record gets them when it is next built for saving.
    for (const auto& [key, builtIn] : DisplaySettings::members()) m_values[key] = builtIn;
    emit changed();
}

// ---- Helpers ----

Json ChatManagementModel::dedupeApiConfigsById(const Json& list) {
    // The first entry of an id wins and the order is kept. Entries without an id cannot be
    // compared and are all kept: ids a, b, a, none, none give a, b, none, none.
    Json out = Json::array();
    if (!list.is_array()) return out;
    QSet<QString> seen;
    for (const Json& c : list) {
        const QString id = c.is_object() ? jsonText(c, "id") : QString();
        if (!id.isEmpty()) {
            if (seen.contains(id)) continue;
            seen.insert(id);
        }
        out.push_back(c);
    }
    return out;
}

// Gives a flat map with text values: null becomes an empty string, so {"name": null} turns into
// {"name": ""}. Anything but an object gives an empty map.
Json ChatManagementModel::convertToStringMap(const Json& value) {
    Json out = Json::object();
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = it->is_null() ? std::string() : toStd(jsonAsText(*it));
    return out;
}

// Role and mask names are joined when both exist: "Ann" and "Poet" give "Ann & Poet". With one
// name that name stands alone, with none the localised default is used.
QString ChatManagementModel::defaultTitle(const Json& role, const Json& mask) {
    const QString r = jsonText(role, "name");
    const QString m = jsonText(mask, "name");
    if (!r.isEmpty() && !m.isEmpty()) return r + QStringLiteral(" & ") + m;
    if (!r.isEmpty()) return r;
    if (!m.isEmpty()) return m;
    return pickText("新对话", "New conversation");
}

QString ChatManagementModel::memoryBookFileName(const QString& chatTitle) {
    QString base = chatTitle.trimmed();
    if (base.isEmpty()) base = QStringLiteral("Chat");
    // Letters, digits, "_", CJK, "-" and spaces only: the name can never leave the books folder.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_\\x{4e00}-\\x{9fff}\\- ]"));
    base.remove(unsafe);
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    return base + QStringLiteral("KB.txt");
}

}  // namespace vorel
