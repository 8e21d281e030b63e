/*
 * Converts API configurations between their forms: the stored record, a JSON map of texts; the
 * editable ApiConfigFields; and the export file and QR payload. fieldsFrom() loads a record,
 * buildRecord() writes it back, and mergeIntoList() puts it into the stored list and settles which
 * entry is active. The key lists decide what each form carries, and urlKeyPairs() ties each key to
 * the address it belongs to. That pairing, together with purposeKey(), limits when a key entered
 * for one host is used with another.
 */
#include "ai/api_config.h"

#include "ai/ai_service_factory.h"
#include "core/file_name_utils.h"
#include "core/outside_fetcher.h"
#include "platform/log.h"
#include "storage/provider_presets.h"

#include <QSaveFile>
#include <QUrl>
#include <QUuid>

namespace vorel {

namespace {

// Records hold flags as these texts, not as JSON booleans, and fieldsFrom() recognises only the
// exact text "true" as on.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

QString flagText(bool on) { return on ? kTrue : kFalse; }

QString presetText(const char* key) {
    const Json* preset = ApiProvider::find(QStringLiteral("siliconflow"));
    // A missing preset or a value that is not text gives an empty text, so a new configuration
    // then starts without a base URL.
    if (!preset || !preset->contains(key) || !(*preset)[key].is_string()) return {};
    return toQ((*preset)[key].get<std::string>());
}

// Defaults a record takes for a key it lacks (everything else is empty).
QString missingDefault(const QString& key) {
    // These match what newFields() sets, so a record from which a key is missing loads like a
    // fresh form for that key.
    if (key == QLatin1String("apiSpec")) return QStringLiteral("openai");
    if (key == QLatin1String("summaryApiSpec") || key == QLatin1String("visionApiSpec"))
        return QStringLiteral("default");
    if (key == QLatin1String("temperature")) return QStringLiteral("0.0");
    return {};
}

// Each per-purpose base URL and the key that belongs to its host.
const QList<std::pair<QString, QString>>& urlKeyPairs() {
    // Both isKeyField() and applyImport() walk this list. A new purpose with its own key needs a
    // row here, or its key would be exported even when keys are left out.
    static const QList<std::pair<QString, QString>> pairs{
        {QStringLiteral("apiBaseUrl"), QStringLiteral("apiKey")},
        {QStringLiteral("embeddingApiUrl"), QStringLiteral("embeddingApiKey")},
        {QStringLiteral("summaryApiUrl"), QStringLiteral("summaryApiKey")},
        {QStringLiteral("speechApiUrl"), QStringLiteral("speechApiKey")},
        {QStringLiteral("imageApiUrl"), QStringLiteral("imageApiKey")},
        {QStringLiteral("visionApiUrl"), QStringLiteral("visionApiKey")},
        {QStringLiteral("asrApiUrl"), QStringLiteral("asrApiKey")},
    };
    return pairs;
}

// An address as far as a key's destination goes: "default" and the empty text mean none.
QString givenAddress(const Json& config, const char* key) {
    // Also used for the keys themselves, so a key of "default" or of blanks counts as not given.
    const QString value = jsonText(config, key).trimmed();
    return value == QLatin1String("default") ? QString() : value;
}

// The rules are stored as a text that itself contains a JSON array. A stored text that could not
// be read goes back exactly as it was, so saving other fields does not wipe it.
Json regexSettingsText(const ApiConfigFields& fields) {
    if (fields.unreadableRegexSettings) return toStd(*fields.unreadableRegexSettings);
    Json rules = Json::array();
    for (const RegexScript& rule : fields.regexScripts) rules.push_back(rule.toJson());
    return toStd(dumpCompact(rules));
}

}  // namespace

QString ApiConfigFields::text(const QString& key) const { return jsonText(texts, toStd(key).c_str()); }

void ApiConfigFields::setText(const QString& key, const QString& value) { texts[toStd(key)] = toStd(value); }

// The keys buildRecord() writes. A text field needs an entry here to be saved and one in
// textKeys() to be loaded.
const QStringList& ApiConfig::recordKeys() {
    static const QStringList keys{"id",
                                  "name",
                                  "apiSpec",
                                  "apiKey",
                                  "apiBaseUrl",
                                  "chatModel",
                                  "embeddingModel",
                                  "embeddingApiUrl",
                                  "embeddingApiKey",
                                  "summaryModel",
                                  "summaryApiSpec",
                                  "summaryApiUrl",
                                  "summaryApiKey",
                                  "speechModel",
                                  "speechModelParams",
                                  "speechApiUrl",
                                  "speechApiKey",
                                  "imageModel",
                                  "imageModelParams",
                                  "imageApiUrl",
                                  "imageApiKey",
                                  "visionModel",
                                  "visionApiUrl",
                                  "visionApiKey",
                                  "visionApiSpec",
                                  "asrModel",
                                  "asrModelParams",
                                  "asrApiUrl",
                                  "asrApiKey",
                                  "chatModelParams",
                                  "apiSystemPrompt",
                                  "enableTemperature",
                                  "temperature",
                                  "agentMode",
                                  "regexEnabled",
                                  "regexSettings"};
    return keys;
}

// The record keys without "id", the three flags and "regexSettings", which fieldsFrom() does not
// load as plain texts.
const QStringList& ApiConfig::textKeys() {
    static const QStringList keys{
        "name",           "apiSpec",         "apiKey",           "apiBaseUrl",        "chatModel",
        "embeddingModel", "embeddingApiUrl", "embeddingApiKey",  "summaryModel",      "summaryApiSpec",
        "summaryApiUrl",  "summaryApiKey",   "speechModel",      "speechModelParams", "speechApiUrl",
        "speechApiKey",   "imageModel",      "imageModelParams", "imageApiUrl",       "imageApiKey",
        "asrModel",       "asrModelParams",  "asrApiUrl",        "asrApiKey",         "visionModel",
        "visionApiUrl",   "visionApiKey",    "visionApiSpec",    "chatModelParams",   "apiSystemPrompt",
        "temperature"};
    return keys;
}

// Holds the same keys as textKeys() in another order, which sets the order of pairs in a QR
// payload. The flags and the regex rules are absent, so they do not travel with an export.
const QStringList& ApiConfig::transferKeys() {
    static const QStringList keys{"name",
                                  "apiBaseUrl",
                                  "apiKey",
                                  "chatModel",
                                  "apiSystemPrompt",
                                  "temperature",
                                  "apiSpec",
                                  "embeddingModel",
                                  "embeddingApiUrl",
                                  "embeddingApiKey",
                                  "summaryModel",
                                  "summaryApiSpec",
                                  "summaryApiUrl",
                                  "summaryApiKey",
                                  "speechModel",
                                  "speechModelParams",
                                  "speechApiUrl",
                                  "speechApiKey",
                                  "imageModel",
                                  "imageModelParams",
                                  "imageApiUrl",
                                  "imageApiKey",
                                  "asrModel",
                                  "asrModelParams",
                                  "asrApiUrl",
                                  "asrApiKey",
                                  "visionModel",
                                  "visionApiUrl",
                                  "visionApiKey",
                                  "visionApiSpec",
                                  "chatModelParams"};
    return keys;
}

bool ApiConfig::isKeyField(const QString& key) {
    for (const auto& [url, keyField] : urlKeyPairs())
        if (keyField == key) return true;
    return false;
}

QString ApiConfig::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Every text key is first set to an empty text, so all of them exist; the few with a starting
// value are then overwritten.
ApiConfigFields ApiConfig::newFields() {
    ApiConfigFields f;
    for (const QString& key : textKeys()) f.setText(key, {});
    f.setText(QStringLiteral("apiSpec"), QStringLiteral("openai"));
    f.setText(QStringLiteral("apiBaseUrl"), presetText("apiBaseUrl"));
    f.setText(QStringLiteral("chatModel"), QStringLiteral("deepseek-ai/DeepSeek-V3"));
    f.setText(QStringLiteral("summaryApiSpec"), QStringLiteral("default"));
    f.setText(QStringLiteral("visionApiSpec"), QStringLiteral("default"));
    f.setText(QStringLiteral("temperature"), QStringLiteral("0.0"));
    return f;
}

// Missing keys take missingDefault(). Regex rules are all or nothing: one rule that cannot be read
// discards those already parsed and keeps the stored text for buildRecord() to write back.
ApiConfigFields ApiConfig::fieldsFrom(const Json& config) {
    ApiConfigFields f;
    for (const QString& key : textKeys()) f.setText(key, jsonText(config, toStd(key).c_str(), missingDefault(key)));
    auto flag = [&config](const char* key) {
        return config.is_object() && config.contains(key) && config[key].is_string() &&
               config[key].get<std::string>() == "true";
    };
    f.enableTemperature = flag("enableTemperature");
    f.agentMode = flag("agentMode");
    f.regexEnabled = flag("regexEnabled");

    const QString stored = jsonText(config, "regexSettings");
    if (stored.isEmpty()) return f;
    const auto parsed = parseJson(stored);
    QString error;
    // A stored "null" is a readable empty list; an object or a bare text is not.
    bool readable = parsed && (parsed->is_array() || parsed->is_null());
    if (readable && parsed->is_array()) {
        for (const auto& element : *parsed) {
            const auto rule = element.is_object() ? RegexScript::fromJson(element, &error) : std::nullopt;
            if (!rule) {
                readable = false;
                break;
            }
            f.regexScripts << *rule;
        }
    }
    if (!readable) {
        // `error` is filled only by a failed rule; when the text as a whole is no list, or an
        // element is no object, the fixed wording is logged.
        logLine(QStringLiteral("解析正则设置失败: ") +
                (error.isEmpty() ? QStringLiteral("not a list of rules") : error));
        f.regexScripts.clear();
        f.unreadableRegexSettings = stored;
    }
    return f;
}

// Any non-empty text counts, the word "default" included.
bool ApiConfig::opensAdvancedSettings(const Json& config) {
    static const char* const keys[] = {"embeddingModel", "embeddingApiUrl", "speechModel",      "speechModelParams",
                                       "speechApiUrl",   "imageModel",      "imageModelParams", "imageApiUrl",
                                       "visionModel",    "visionApiUrl",    "visionApiKey"};
    for (const char* key : keys)
        if (!jsonText(config, key).isEmpty()) return true;
    return false;
}

// Text values are trimmed on the way out. "isActive" is left out on purpose here: mergeIntoList()
// decides it.
Json ApiConfig::buildRecord(const ApiConfigFields& fields, const QString& id) {
    Json record = Json::object();
    for (const QString& key : recordKeys()) {
        const std::string k = toStd(key);
        if (key == QLatin1String("id"))
            record[k] = toStd(id);
        else if (key == QLatin1String("enableTemperature"))
            record[k] = toStd(flagText(fields.enableTemperature));
        else if (key == QLatin1String("agentMode"))
            record[k] = toStd(flagText(fields.agentMode));
        else if (key == QLatin1String("regexEnabled"))
            record[k] = toStd(flagText(fields.regexEnabled));
        else if (key == QLatin1String("regexSettings"))
            record[k] = regexSettingsText(fields);
        else
            record[k] = toStd(fields.text(key).trimmed());
    }
    return record;
}

// The copy gets a new id and the given name. The regex flag and rules are not carried over, so a
// loaded copy starts with them off and empty, and it is marked inactive so that the original stays
// the one in use.
Json ApiConfig::buildDuplicate(const ApiConfigFields& fields, const QString& name) {
    Json record = Json::object();
    record["id"] = toStd(newId());
    record["name"] = toStd(name.trimmed());
    for (const QString& key : recordKeys()) {
        if (key == QLatin1String("id") || key == QLatin1String("name") || key == QLatin1String("regexEnabled") ||
            key == QLatin1String("regexSettings"))
            continue;
        const std::string k = toStd(key);
        if (key == QLatin1String("enableTemperature"))
            record[k] = toStd(flagText(fields.enableTemperature));
        else if (key == QLatin1String("agentMode"))
            record[k] = toStd(flagText(fields.agentMode));
        else
            record[k] = toStd(fields.text(key).trimmed());
    }
    record["isActive"] = "false";
    return record;
}

// A name and a main key, each more than blanks, are needed before saving without being asked.
bool ApiConfig::canAutoSave(const ApiConfigFields& fields) {
    return !fields.text(QStringLiteral("name")).trimmed().isEmpty() &&
           !fields.text(QStringLiteral("apiKey")).trimmed().isEmpty();
}

// The result is the complaint to show: `message` when the text is blank, nullopt when it is
// acceptable.
std::optional<QString> ApiConfig::requireText(const QString& text, const QString& message) {
    if (text.trimmed().isEmpty()) return message;
    return std::nullopt;
}

// Replaces the first entry with the record's id, or appends the record when there is none. The old
// entry is replaced as a whole, so keys the new record lacks are gone. A list that is not an array
// counts as empty, and elements that are no objects stay as they are.
Json ApiConfig::mergeIntoList(const Json& list, Json record, bool makeActive) {
    Json out = list.is_array() ? list : Json::array();
    const QString id = jsonText(record, "id");
    if (makeActive) {
        // Clearing every entry first leaves the new record as the only active one: with A active
        // and B saved as active, A becomes "false" and B "true".
        for (auto& entry : out)
            if (entry.is_object()) entry["isActive"] = "false";
        record["isActive"] = "true";
    }
    for (auto& entry : out) {
        if (!entry.is_object() || jsonText(entry, "id") != id) continue;
        // A plain save must not change which configuration is in use, so the replaced entry's
        // state is carried over before the entry is overwritten.
        if (!makeActive) record["isActive"] = toStd(jsonText(entry, "isActive", kFalse));
        // `record` is moved from here, which is why the loop returns at once.
        entry = std::move(record);
        return out;
    }
    if (!makeActive) record["isActive"] = "false";
    out.push_back(std::move(record));
    return out;
}

// The text is local time and carries no zone offset.
QString ApiConfig::localIsoTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json ApiConfig::exportDocument(const ApiConfigFields& fields, bool includeKeys, const QDateTime& now) {
    Json data = Json::object();
    // Keys left out of an export are written as empty texts, not dropped. applyImport() then takes
    // them as given and empties the key fields, whereas qrPayload() omits such pairs entirely.
    for (const QString& key : transferKeys())
        data[toStd(key)] = (isKeyField(key) && !includeKeys) ? std::string() : toStd(fields.text(key));
    Json doc = Json::object();
    doc["data"] = std::move(data);
    doc["type"] = "api_config";
    doc["version"] = "1.0";
    doc["exportTime"] = toStd(localIsoTime(now));
    return doc;
}

QString ApiConfig::exportFileName(const QString& name, qint64 epochMs) {
    const QString base = name.isEmpty() ? QStringLiteral("api_config") : name;
    // The whole name is sanitized, so characters from the configuration's name are covered too.
    // "work" and 1234 give "work_1234.json" before that step.
    return FileNameUtils::sanitizeFileName(base + QLatin1Char('_') + QString::number(epochMs) +
                                           QStringLiteral(".json"));
}

// QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure at
// any step leaves an existing file as it was. Permissions are narrowed to the owner before the
// first byte is written, so the contents do not pass through a file with wider access.
bool ApiConfig::writePrivateFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

// Accepts both the document from exportDocument(), with its values under "data", and a bare object
// of values. Absent and null keys leave their field alone, and unknown keys are ignored.
bool ApiConfig::applyImport(ApiConfigFields& fields, const QString& text) {
    const auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return false;
    // Points into `parsed`, which therefore has to stay alive and unchanged until the end.
    const Json* config = &*parsed;
    if (parsed->contains("data") && !(*parsed)["data"].is_null()) {
        if (!(*parsed)["data"].is_object()) return false;
        config = &(*parsed)["data"];
    }
    // The loop below overwrites the addresses, so the old ones are kept to tell afterwards which
    // of them changed.
    const ApiConfigFields before = fields;
    for (const QString& key : transferKeys()) {
        const std::string k = toStd(key);
        auto it = config->find(k);
        if (it == config->end() || it->is_null()) continue;
        // A temperature may come as a number: 0.7 becomes the text "0.7". The other keys must be
        // texts.
        if (key == QLatin1String("temperature"))
            fields.setText(key, it->is_string() ? toQ(it->get<std::string>()) : toQ(it->dump()));
        else if (it->is_string())
            fields.setText(key, toQ(it->get<std::string>()));
        else
            return false;
    }
    // A key typed for one host is not sent to the host an import puts in its place.
    for (const auto& [url, key] : urlKeyPairs()) {
        const std::string keyName = toStd(key);
        const bool keyImported = config->contains(keyName) && !(*config)[keyName].is_null();
        // If "apiBaseUrl" changes and the import brings no "apiKey", the old key is cleared. With
        // the address unchanged the key stays, and an imported key is kept either way. Only
        // surrounding blanks are ignored, so a trailing slash alone counts as a change.
        if (!keyImported && fields.text(url).trimmed() != before.text(url).trimmed()) fields.setText(key, {});
    }
    return true;
}

QString ApiConfig::encodeUriComponent(const QString& text) {
    // QUrl's percent-encoding keeps the unreserved set; the URI-component set also keeps these.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArrayLiteral("!~*'()")));
}

QString ApiConfig::qrPayload(const ApiConfigFields& fields, bool includeKeys) {
    QStringList pairs;
    for (const QString& key : transferKeys()) {
        const QString value = fields.text(key);
        // Empty values are left out to keep the code short, so a reader cannot tell an empty field
        // from a missing one.
        if (value.isEmpty() || (!includeKeys && isKeyField(key))) continue;
        pairs << key + QLatin1Char('=') + encodeUriComponent(value);
    }
    return pairs.join(QLatin1Char('&'));
}

Json ApiConfig::parseQrPayload(const QString& payload) {
    auto decode = [](QString part) {
        // Has to come before the percent decoding: a real plus sign is written "%2B" and would
        // otherwise turn into a space as well.
        part.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
    };
    Json out = Json::object();
    for (const QString& piece : payload.split(QLatin1Char('&'))) {
        // Pieces that are empty or lack a key are skipped. A key without "=" gets an empty value,
        // and a repeated key keeps its last value. The result is a flat object without a "data"
        // level.
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('='))) continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const QString key = decode(eq < 0 ? piece : piece.left(eq));
        const QString value = eq < 0 ? QString() : decode(piece.mid(eq + 1));
        out[toStd(key)] = toStd(value);
    }
    return out;
}

// Picks the key to send to a purpose's address. The purpose's own key wins; without a separate
// address the main key applies. With a separate address the main key is lent only if that address
// matches the main one, otherwise the result is empty.
QString ApiConfig::purposeKey(const Json& config, const char* urlKey, const char* keyKey) {
    const QString own = givenAddress(config, keyKey);
    if (!own.isEmpty()) return own;
    const QString mainKey = givenAddress(config, "apiKey");
    const QString address = givenAddress(config, urlKey);
    if (address.isEmpty() || mainKey.isEmpty()) return mainKey;
    QString main = givenAddress(config, "apiBaseUrl");
    if (main.isEmpty()) {
        const QString spec = jsonText(config, "apiSpec");
        main = AIServiceFactory::defaultBaseUrl(AIServiceFactory::parseApiSpec(spec));
    }
    if (AIServiceFactory::normalizeBaseUrl(address) == AIServiceFactory::normalizeBaseUrl(main) ||
        OutsideFetcher::sameOrigin(QUrl(address), {QUrl(main)}))
        return mainKey;
    return {};
}

// Gives a copy whose main address and key are those of the purpose, so code that reads only
// "apiBaseUrl" and "apiKey" can serve it.
Json ApiConfig::withPurposeEndpoint(Json config, const char* urlKey, const char* keyKey) {
    if (!config.is_object()) return config;
    // Must be worked out before "apiBaseUrl" is overwritten: purposeKey() compares the purpose's
    // address with the main one, and afterwards the two would always match.
    const QString key = purposeKey(config, urlKey, keyKey);
    if (const QString address = givenAddress(config, urlKey); !address.isEmpty()) config["apiBaseUrl"] = toStd(address);
    // Written even when empty, so the main key does not remain next to another host's address.
    config["apiKey"] = toStd(key);
    return config;
}

}  // namespace vorel
