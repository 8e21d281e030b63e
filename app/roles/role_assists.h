#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/prompt_templates.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace vorel {

class ApiConfigStore;
class PromptStore;

// What the role tools that call a model outside a chat share: the configuration they use, the
// user's prompt overrides, and the one way they read JSON that a model (or a person pasting a
// card) hands back.
class VOREL_EXPORT RoleAssists final {
public:
    RoleAssists() = delete;

    // The first configuration whose `isActive` is "true", else the first, else an empty object.
    [[nodiscard]] static Json activeConfig(const Json& configs);
    // The same over the stored configurations, keys filled in. An unreadable list throws.
    [[nodiscard]] static QCoro::Task<Json> loadActiveConfig(const ApiConfigStore& store);
    // The user's prompt overrides; an unreadable store is logged and gives none.
    [[nodiscard]] static CustomPromptMap loadOverrides(const PromptStore& store);

    // The JSON object in `text` (depth-capped: a reply nested absurdly deep is refused, not
    // recursed into). Throws std::runtime_error with the reason: not JSON (and where), nested too
    // deep, or not an object.
    [[nodiscard]] static Json decodeObject(const QString& text);

    // Writes a picture a model service or a web page handed over into the private temporary
    // folder as `prefix`, the time in milliseconds and ".jpg"; answers its path. Throws when it
    // cannot be written.
    [[nodiscard]] static QString writeTemporaryPicture(const QString& prefix, const QByteArray& bytes);

    // A character card pasted or picked in the role editor: the fields it fills, all checked
    // before the editor changes any of them.
    struct CardImport {
        // name, description, personality, scenario, first_mes, mes_example, system_prompt,
        // post_history_instructions: the card's text, empty when missing.
        QHash<QString, QString> fields;
        // The greetings to replace the editor's with (a list, or a text split at line breaks); none
        // when the card's value is neither.
        std::optional<QStringList> greetings;
    };
    // The card has no `data` object member at all.
    class MissingCardData : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    [[nodiscard]] static QStringList cardImportFields();
    // Throws MissingCardData, or std::runtime_error with the reason (not JSON, a field that is not
    // text, a greeting that is not text).
    [[nodiscard]] static CardImport parseCardImport(const QString& text);

    // The translation's system prompt: the user's "translatePrompt" override when there is one
    // (even an empty one), else the built-in text, with the target language and the time filled in.
    [[nodiscard]] static QString translateSystemPrompt(const CustomPromptMap& overrides, const QString& targetLanguage);
};

}  // namespace vorel
