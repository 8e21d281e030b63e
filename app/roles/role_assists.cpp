/*
 * Helpers for role tools that call a model or read a pasted card. Store access ends in plain
 * values: the chosen configuration comes back as a JSON object, the prompt overrides as a map that
 * translateSystemPrompt takes later. Pasted text runs through decodeObject first, and
 * parseCardImport then picks the card's fields out of the object it returns. Failures surface as
 * exceptions with a message in the user's language, except in loadOverrides, which logs the
 * failure and goes on without overrides. No state is kept between calls.
 */
#include "roles/role_assists.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "roles/card_files.h"
#include "roles/character_card.h"
#include "roles/role_config.h"
#include "storage/path_utils.h"
#include "storage/record_clock.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/prompt_store.h"

#include <QDir>
#include <stdexcept>

namespace vorel {

Json RoleAssists::activeConfig(const Json& configs) {
    if (!configs.is_array() || configs.empty()) return Json::object();
    // The flag is compared as text, and the first match wins when several entries are marked
    // active.
    for (const auto& c : configs)
        if (jsonText(c, "isActive") == QLatin1String("true")) return c;
    // With no active entry the first one serves, so [A, B] without flags gives A; a first entry
    // that is not an object gives an empty object.
    return configs.front().is_object() ? configs.front() : Json::object();
}

// The store is held by reference across the suspension, so it must outlive the returned task.
QCoro::Task<Json> RoleAssists::loadActiveConfig(const ApiConfigStore& store) {
    const Json configs = co_await store.getApiConfigs();
    co_return activeConfig(configs);
}

CustomPromptMap RoleAssists::loadOverrides(const PromptStore& store) {
    try {
        return PromptTemplates::overridesFromJson(store.getCustomPrompts());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Failed to load custom prompts: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

Json RoleAssists::decodeObject(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Depth is checked on the raw bytes before parsing, so too deep a text is refused before a
    // value is built from it.
    if (!jsonNestingWithin(bytes.constBegin(), bytes.constEnd()))
        throw std::runtime_error(toStd(
            pickText(QStringLiteral("JSON 嵌套超过 %1 层"), QStringLiteral("the JSON nests deeper than %1 levels"))
                .arg(kJsonMaxDepth)));
    Json value;
    try {
        value = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(toStd(
            pickText(QStringLiteral("不是有效的 JSON（第 %1 字节）"), QStringLiteral("not valid JSON (at byte %1)"))
                .arg(e.byte)));
    }
    if (!value.is_object()) {
        const QString kind = value.is_array() ? pickText("列表", "a list") : pickText("单个值", "a single value");
        throw std::runtime_error(
            toStd(pickText(QStringLiteral("内容是%1，不是 JSON 对象"), QStringLiteral("got %1, not a JSON object"))
                      .arg(kind)));
    }
    return value;
}

QStringList RoleAssists::cardImportFields() {
    return {QStringLiteral("name"),          QStringLiteral("description"),
            QStringLiteral("personality"),   QStringLiteral("scenario"),
            QStringLiteral("first_mes"),     QStringLiteral("mes_example"),
            QStringLiteral("system_prompt"), QStringLiteral("post_history_instructions")};
}

// Builds the whole result before returning it, so a throw at a late field leaves the caller with
// nothing half filled. Positions in decodeObject's messages count from the trimmed text.
RoleAssists::CardImport RoleAssists::parseCardImport(const QString& text) {
    const Json card = decodeObject(text.trimmed());
    // An absent member and one of the wrong type raise different exception types, so a caller can
    // tell a text without card data from a malformed card.
    const Json* data = jsonMember(card, "data");
    if (!data)
        throw MissingCardData(
            toStd(pickText("无效的角色卡格式：缺少data字段", "Invalid role card format: missing data field")));
    if (!data->is_object())
        throw CharacterCard::FieldError(
            toStd(pickText("角色卡字段 \"data\" 必须是对象", "Card field \"data\" must be an object")));
    CardImport out;
    for (const QString& field : cardImportFields()) out.fields.insert(field, CharacterCard::readField(data, field));
    if (const Json* greetings = jsonMember(*data, "alternate_greetings")) {
        if (greetings->is_array()) {
            QStringList list;
            for (const Json& g : *greetings) {
                if (!g.is_string())
                    throw CharacterCard::FieldError(
                        toStd(pickText("角色卡字段 \"alternate_greetings\" 必须是文本列表",
                                       "Card field \"alternate_greetings\" must be a list of texts")));
                list << toQ(g.get<std::string>());
            }
            // An empty list still sets the optional, which differs from leaving it unset: the
            // first replaces the greetings with none, the second leaves them alone.
            out.greetings = list;
        } else if (greetings->is_string()) {
            out.greetings = RoleConfig::greetingLines(toQ(greetings->get<std::string>()));
        }
    }
    return out;
}

QString RoleAssists::writeTemporaryPicture(const QString& prefix, const QByteArray& bytes) {
    const QString folder = PathUtils::cachePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error(toStd(pickText("无法创建文件夹: ", "Cannot create folder: ") + folder));
    // The name ends in .jpg whatever the bytes hold, so the extension does not tell the picture's
    // format. The prefix goes into the path as given and must suit a file name.
    const QString path =
        folder + QLatin1Char('/') + prefix + QString::number(RecordClock::uniqueMillis()) + QStringLiteral(".jpg");
    CardFiles::writeFile(path, bytes);
    return path;
}

QString RoleAssists::translateSystemPrompt(const CustomPromptMap& overrides, const QString& targetLanguage) {
    TextMap values;
    values.set(QStringLiteral("target_language"), targetLanguage);
    // The override is chosen before the values are filled in, so a user's own prompt gets the
    // language and time the same way as the built-in one.
    return PromptTemplates::evalWithTime(PromptTemplates::withOverride(PromptKey::translatePrompt, overrides), values);
}

}  // namespace vorel
