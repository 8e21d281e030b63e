#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/regex_script.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// What the API configuration editor holds while it is open: the texts of its fields as typed, the
// three flags and the regex rules. Everything that leaves the editor (a saved record, a duplicate,
// an export, a QR payload) is built from this.
struct VOREL_EXPORT ApiConfigFields {
    Json texts = Json::object();  // one text per editor text key
    bool enableTemperature = false;
    bool agentMode = false;
    bool regexEnabled = false;
    QList<RegexScript> regexScripts;
    // A stored rule list that could not be read: kept as it was and written back unchanged until
    // the user edits the rules, so a save never replaces it with an empty list.
    std::optional<QString> unreadableRegexSettings;

    [[nodiscard]] QString text(const QString& key) const;
    void setText(const QString& key, const QString& value);
};

// The API configuration record: its keys, how the editor's fields become a record, and the ways a
// configuration travels (export file, QR payload, import).
class VOREL_EXPORT ApiConfig {
public:
    ApiConfig() = delete;

    // The 36 keys the editor writes, in record order.
    [[nodiscard]] static const QStringList& recordKeys();
    // The 31 keys edited as text, in the editor's field order ("name" … "apiSystemPrompt", "temperature").
    [[nodiscard]] static const QStringList& textKeys();
    // The 31 keys that exports, QR codes and imports carry, in their order.
    [[nodiscard]] static const QStringList& transferKeys();
    // The keys that hold secrets (main and per-purpose keys).
    [[nodiscard]] static bool isKeyField(const QString& key);

    // A new configuration: the "siliconflow" preset's protocol, base URL and chat model.
    [[nodiscard]] static ApiConfigFields newFields();
    // An existing record; missing keys take their defaults, flags are on only for the exact text "true".
    [[nodiscard]] static ApiConfigFields fieldsFrom(const Json& config);
    // Whether the record fills any per-purpose field that opens the advanced section.
    [[nodiscard]] static bool opensAdvancedSettings(const Json& config);

    // The record handed to the opener: the 36 keys in order, texts trimmed, flags "true"/"false".
    [[nodiscard]] static Json buildRecord(const ApiConfigFields& fields, const QString& id);
    // The duplicate stored beside the configuration: a new id, the given name, no regex rules.
    [[nodiscard]] static Json buildDuplicate(const ApiConfigFields& fields, const QString& name);
    // Whether automatic saving may store the configuration (a name and a key after trimming).
    [[nodiscard]] static bool canAutoSave(const ApiConfigFields& fields);
    // A required field: its message when the trimmed text is empty, else nothing.
    [[nodiscard]] static std::optional<QString> requireText(const QString& text, const QString& message);
    // The opener's merge of a saved record into the stored list (editing keeps the entry's "isActive").
    [[nodiscard]] static Json mergeIntoList(const Json& list, Json record, bool makeActive);
    [[nodiscard]] static QString newId();

    // Export document: "data" (31 texts, untrimmed), "type", "version", "exportTime". Without
    // `includeKeys` every key field is written empty.
    [[nodiscard]] static Json exportDocument(const ApiConfigFields& fields, bool includeKeys, const QDateTime& now);
    [[nodiscard]] static QString exportFileName(const QString& name, qint64 epochMs);
    // Writes `bytes` to `path` atomically, readable only by the user (exports may hold keys).
    [[nodiscard]] static bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
    // Local time as "YYYY-MM-DDTHH:MM:SS.mmm" without a zone.
    [[nodiscard]] static QString localIsoTime(const QDateTime& time);

    // Fills the fields from an import text (an export document or a bare object). False on a text
    // that is not such an object; fields filled before the failing key keep their texts. A base URL
    // that changes without a key of its own empties that key: a key never follows to another host.
    [[nodiscard]] static bool applyImport(ApiConfigFields& fields, const QString& text);

    // The QR payload: non-empty fields as "key=value" (value percent-encoded as a URI component)
    // joined by "&". Without `includeKeys` the key fields are left out.
    [[nodiscard]] static QString qrPayload(const ApiConfigFields& fields, bool includeKeys);
    // A scanned payload as an object of texts ("+" reads as a space; a repeated key: the last wins).
    [[nodiscard]] static Json parseQrPayload(const QString& payload);
    [[nodiscard]] static QString encodeUriComponent(const QString& text);

    // The key a purpose's service (summary, image, speech, embedding, vision, recognition) sends:
    // its own key where one is set; otherwise the main key, but only while the purpose's address
    // is empty (the main address serves it) or names the main address's own origin (scheme, host
    // and port). A purpose whose address leads elsewhere and has no key of its own sends none: an
    // imported address never receives the main key. Giving it that key is the person's act, typed
    // into the purpose's own key field.
    [[nodiscard]] static QString purposeKey(const Json& config, const char* urlKey, const char* keyKey);
    // `config` for a request that goes out through the main service's code to a purpose's address:
    // that address over "apiBaseUrl" where one is set, and "apiKey" the key `purposeKey` gives it.
    [[nodiscard]] static Json withPurposeEndpoint(Json config, const char* urlKey, const char* keyKey);
};

}  // namespace vorel
