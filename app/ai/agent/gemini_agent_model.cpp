/*
 * Builds the streamed Gemini request for an agent turn and supplies the reader for its answer. The
 * constructor fixes the URL, model included, and body() rewrites the whole conversation into
 * `contents` for each request. Tool schemas pass through schemaSubset(), which keeps only known
 * keys at each level. While walking the conversation, body() remembers which call ids came from
 * the model, so a call has to stand before its results.
 */
#include "ai/agent/gemini_agent_model.h"

#include "ai/gemini_service.h"
#include "ai/gemini_stream_reader.h"

#include <QSet>

namespace vorel {

namespace {

// Only the exact type "object" counts; a schema without a type is not treated as empty. Missing,
// malformed and empty `properties` all give true.
bool isEmptyObjectSchema(const Json& schema) {
    if (!schema.is_object() || jsonText(schema, "type") != QLatin1String("object")) return false;
    const auto properties = schema.find("properties");
    return properties == schema.end() || !properties->is_object() || properties->empty();
}

}  // namespace

GeminiAgentModel::GeminiAgentModel(QString apiKey, QString baseUrl, QString model, QList<AgentToolSpec> tools)
    : m_apiKey(std::move(apiKey)), m_tools(std::move(tools)) {
    while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
    if (!model.startsWith(QLatin1String("models/"))) model.prepend(QStringLiteral("models/"));
    // The model is part of the path, so a base ending in "/v1beta//" with "gemini-1.5-pro" ends in
    // "/v1beta/models/gemini-1.5-pro:streamGenerateContent?alt=sse". `alt=sse` asks for
    // server-sent events instead of one JSON array.
    m_url = baseUrl + QLatin1Char('/') + model + QStringLiteral(":streamGenerateContent?alt=sse");
}

// Works by copying listed keys, so an unlisted one such as "additionalProperties" disappears
// without an error. Calls itself for `items` and for each kept property, which applies the same
// cut at every depth.
Json GeminiAgentModel::schemaSubset(const Json& schema) {
    if (!schema.is_object()) return Json::object();
    Json out = Json::object();
    for (const char* key : {"type", "description", "nullable", "enum", "minimum", "maximum", "minItems", "maxItems"})
        if (auto it = schema.find(key); it != schema.end()) out[key] = *it;
    if (auto format = schema.find("format"); format != schema.end() && format->is_string()) {
        const std::string f = format->get<std::string>();
        if (f == "enum" || f == "date-time") out["format"] = f;
    }
    if (auto items = schema.find("items"); items != schema.end() && items->is_object())
        out["items"] = schemaSubset(*items);
    if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
        Json kept = Json::object();
        for (auto it = properties->begin(); it != properties->end(); ++it)
            if (!isEmptyObjectSchema(*it)) kept[it.key()] = schemaSubset(*it);
        out["properties"] = kept;
        // Keeps a required name only if its property survived. With "q" a string and "opts" an
        // object without properties, ["q", "opts"] becomes ["q"]; naming a property that is not
        // declared would get the schema refused.
        if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
            Json names = Json::array();
            for (const Json& name : *required)
                if (name.is_string() && kept.contains(name.get<std::string>())) names.push_back(name);
            if (!names.empty()) out["required"] = std::move(names);
        }
    }
    return out;
}

Json GeminiAgentModel::body(const AgentConversation& conversation) const {
    QStringList system;
    Json contents = Json::array();
    QSet<QString> modelIds;  // call ids the model gave (echoed with their results)
    for (const AgentMessage& m : conversation) {
        switch (m.kind) {
        case AgentMessage::Kind::system:
            if (!m.text.isEmpty()) system << m.text;
            break;
        case AgentMessage::Kind::user: {
            Json parts = Json::array();
            if (!m.text.isEmpty()) parts.push_back(Json{{"text", toStd(m.text)}});
            for (const AgentAttachment& a : m.attachments)
                parts.push_back(Json{
                    {"inlineData", Json{{"mimeType", toStd(a.mimeType)}, {"data", a.bytes.toBase64().toStdString()}}}});
            // A user message without text or attachments adds no entry, since a content needs at
            // least one part.
            if (!parts.empty()) contents.push_back(Json{{"role", "user"}, {"parts", std::move(parts)}});
            break;
        }
        case AgentMessage::Kind::model: {
            Json parts = Json::array();
            if (!m.text.isEmpty()) parts.push_back(Json{{"text", toStd(m.text)}});
            for (const AgentToolCall& c : m.toolCalls) {
                // Looks for the id in the raw part, because c.id alone does not tell whether the
                // model gave it or it was made up here.
                if (c.rawPart.is_object() &&
                    !jsonString(c.rawPart.value("functionCall", Json::object()), "id").isEmpty())
                    modelIds.insert(c.id);
                if (c.rawPart.is_object()) {
                    // Sends the part back untouched; rebuilding it from name and arguments would
                    // lose anything else it held.
                    parts.push_back(c.rawPart);
                } else {
                    // Without a raw part the call is rebuilt, and arguments that do not parse to
                    // an object become {}.
                    auto args = parseJson(c.argumentsText);
                    parts.push_back(
                        Json{{"functionCall", Json{{"name", toStd(c.name)},
                                                   {"args", args && args->is_object() ? *args : Json::object()}}}});
                }
            }
            if (!parts.empty()) contents.push_back(Json{{"role", "model"}, {"parts", std::move(parts)}});
            break;
        }
        case AgentMessage::Kind::toolResults: {
            Json parts = Json::array();
            for (const AgentToolResult& r : m.results) {
                // `response` must be an object, so any other result is wrapped: 5 becomes
                // {"result": 5}.
                Json response{{"name", toStd(r.name)},
                              {"response", r.result.is_object() ? r.result : Json{{"result", r.result}}}};
                // An id the model gave its call is echoed; a made-up one is not.
                if (modelIds.contains(r.callId)) response["id"] = toStd(r.callId);
                parts.push_back(Json{{"functionResponse", std::move(response)}});
            }
            // Results travel under the "user" role, all those of one turn in a single entry.
            contents.push_back(Json{{"role", "user"}, {"parts", std::move(parts)}});
            break;
        }
        }
    }
    Json body = Json::object();
    // The system texts become one part, joined with blank lines, as `contents` has only user and
    // model roles.
    if (!system.isEmpty())
        body["systemInstruction"] =
            Json{{"parts", Json::array({Json{{"text", toStd(system.join(QStringLiteral("\n\n")))}}})}};
    body["contents"] = std::move(contents);
    if (!m_tools.isEmpty()) {
        Json declarations = Json::array();
        for (const AgentToolSpec& t : m_tools) {
            Json declaration{{"name", toStd(t.wireName)}, {"description", toStd(t.description)}};
            // A tool without arguments declares no parameters: an empty object is refused.
            if (!isEmptyObjectSchema(t.schema)) declaration["parameters"] = schemaSubset(t.schema);
            declarations.push_back(std::move(declaration));
        }
        // All declarations share one `tools` entry; the list is left out entirely when the agent
        // has no tools.
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    body["safetySettings"] = GeminiService::safetySettings();
    return body;
}

HttpRequest GeminiAgentModel::request(const AgentConversation& conversation) const {
    // The key goes in a header, which keeps it out of the URL.
    return streamedJsonPost(m_url, {qMakePair(QByteArray("x-goog-api-key"), m_apiKey.toUtf8())}, body(conversation));
}

std::unique_ptr<StreamReader> GeminiAgentModel::reader() const { return std::make_unique<GeminiStreamReader>(); }

}  // namespace vorel
