/*
 * Converts a role between its stored JSON, where build writes each value as text, and the form an
 * editor works on, and keeps the role list in order. fromConfig reads a record into a Form and
 * keeps the original in it; build writes the Form back and carries over keys it does not know from
 * that original. The greeting helpers form a pair: what joinGreetings writes, splitGreetings must
 * read back. The list functions work on a JSON array of such records, matching roles by id and
 * name, and sort pinned roles first.
 */
#include "roles/role_config.h"

#include "core/l10n.h"
#include "platform/log.h"
#include "storage/path_utils.h"

#include <QUuid>
#include <algorithm>
#include <charconv>

namespace vorel {

namespace {

// Keys 1 to 20 in their stored order, then the three that are written only while set.
const QStringList& orderedKeys() {
    // build skips these keys when it copies leftovers from the original record. A new form field
    // needs its key here, or a value the user cleared could come back from the old record.
    static const QStringList keys{QStringLiteral("id"),
                                  QStringLiteral("name"),
                                  QStringLiteral("avatar"),
                                  QStringLiteral("desp"),
                                  QStringLiteral("first_message"),
                                  QStringLiteral("language_params"),
                                  QStringLiteral("personality"),
                                  QStringLiteral("scenario"),
                                  QStringLiteral("mes_example"),
                                  QStringLiteral("system_prompt"),
                                  QStringLiteral("post_history_instructions"),
                                  QStringLiteral("alternate_greetings"),
                                  QStringLiteral("creator_notes"),
                                  QStringLiteral("enabled_knowledge_books"),
                                  QStringLiteral("similarity_threshold"),
                                  QStringLiteral("max_recall_count"),
                                  QStringLiteral("speech_content_filter"),
                                  QStringLiteral("regex_enabled"),
                                  QStringLiteral("regex_settings_json"),
                                  QStringLiteral("is_pinned"),
                                  QStringLiteral("background"),
                                  QStringLiteral("idle_video"),
                                  QStringLiteral("talking_video"),
                                  QStringLiteral("imported_image")};
    return keys;
}

QString text(const Json& map, const char* key, const QString& fallback = {}) { return jsonText(map, key, fallback); }

// Gives a picture's absolute path, or nullopt when the value lacks one of the two known prefixes
// or does not resolve.
std::optional<QString> storedPicture(const Json& map, const char* key) {
    const QString value = text(map, key);
    if (!value.startsWith(PathUtils::kRelativePrefix) && !value.startsWith(PathUtils::kFilePrefix)) return std::nullopt;
    const QString abs = PathUtils::getAbsolutePath(value);
    if (abs.isEmpty()) return std::nullopt;
    return abs;
}

std::optional<QString> presentText(const Json& map, const char* key) {
    // The presence test must come before the lookup, since operator[] on a const JSON object needs
    // an existing key. A present but empty text still counts as set.
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
    return text(map, key);
}

std::vector<RegexScript> readRules(const Json& map) {
    std::vector<RegexScript> rules;
    if (!map.contains("regex_settings_json") || !map["regex_settings_json"].is_string()) return rules;
    const QString stored = text(map, "regex_settings_json");
    if (stored.isEmpty()) return rules;
    const auto list = parseJson(stored);
    if (!list || !list->is_array()) {
        logLine(QStringLiteral("解析正则设置失败: ") + QStringLiteral("not a JSON list"));
        return rules;
    }
    for (const auto& entry : *list) {
        QString error;
        const auto rule = RegexScript::fromJson(entry, &error);
        if (!rule) {
            logLine(QStringLiteral("解析正则设置失败: ") + error);
            // One unreadable rule discards the rules read before it too, so the form gets the full
            // set or none.
            return {};
        }
        rules.push_back(*rule);
    }
    return rules;
}

QString videoValue(const QString& value) {
    // Web addresses stay as they are; other values are taken as local files and stored relative.
    return value.startsWith(QLatin1String("http")) ? value : PathUtils::getRelativePath(value);
}

}  // namespace

const std::vector<RoleConfig::SpeechFilter>& RoleConfig::speechContentFilters() {
    // The first string of an entry is the kind of value kept under "speech_content_filter".
    // fromConfig falls back to "outside_brackets", so renaming that entry means changing the
    // fallback as well.
    static const std::vector<SpeechFilter> filters{
        {"outside_brackets", "朗读括号以外的文字", "Outside brackets"},
        {"inside_half_quotes", "朗读半角双引号内的文字", "Inside () quotes"},
        {"inside_full_quotes", "朗读全角双引号内的文字", "Inside （） quotes"},
        {"inside_corner_brackets", "朗读「」号内的文字", "Inside 「」 brackets"},
        {"inside_zero_width_spaces", "朗读零宽空格包裹的文字", "Inside zero-width spaces"},
    };
    return filters;
}

RoleConfig::Form RoleConfig::fromConfig(const std::optional<Json>& initial) {
    Form f;
    // Without a record the form is a new role: a fresh id, one empty greeting and the Form's own
    // defaults for the rest.
    if (!initial || !initial->is_object()) {
        f.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        f.greetings = QStringList{QString()};
        return f;
    }
    const Json& m = *initial;
    f.initial = m;
    // A record that has an id keeps it, since upsertRole finds the role to replace by it.
    f.id = m.contains("id") ? text(m, "id") : QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.name = text(m, "name");
    f.desp = text(m, "desp");
    f.firstMessage = text(m, "first_message");
    f.languageParams = text(m, "language_params");
    f.personality = text(m, "personality");
    f.scenario = text(m, "scenario");
    f.mesExample = text(m, "mes_example");
    f.systemPrompt = text(m, "system_prompt");
    f.postHistoryInstructions = text(m, "post_history_instructions");
    f.creatorNotes = text(m, "creator_notes");
    f.greetings = splitGreetings(text(m, "alternate_greetings"));
    // The form holds at least one greeting entry, even an empty one; joinGreetings drops blank
    // ones again on saving.
    if (f.greetings.isEmpty()) f.greetings << QString();
    f.speechContentFilter = text(m, "speech_content_filter", QStringLiteral("outside_brackets"));
    f.enabledKnowledgeBooks = splitKnowledgeBooks(text(m, "enabled_knowledge_books"));
    f.thresholdText = text(m, "similarity_threshold", QStringLiteral("0.5"));
    // The typed text and the parsed number are held side by side; build writes the number.
    f.threshold = parseThreshold(f.thresholdText);
    f.maxRecallCount = text(m, "max_recall_count", QStringLiteral("5"));
    // The mere presence of the key, even with an empty value, means the stored avatar and
    // background are not read.
    if (m.contains("imported_image")) {
        f.importedImage = text(m, "imported_image");
    } else {
        f.avatarFile = storedPicture(m, "avatar");
        f.backgroundFile = storedPicture(m, "background");
    }
    f.idleVideo = presentText(m, "idle_video");
    f.talkingVideo = presentText(m, "talking_video");
    f.regexEnabled = text(m, "regex_enabled") == QLatin1String("true");
    f.regexRules = readRules(m);
    if (m.contains("is_pinned")) f.isPinned = text(m, "is_pinned");
    return f;
}

// Known keys are written first, then unknown ones from the original record, then the optional
// media. An unset avatar is written as an empty text, while an unset background or video leaves
// its key out.
Json RoleConfig::build(const Form& f) {
    Json rules = Json::array();
    for (const auto& r : f.regexRules) rules.push_back(r.toJson());
    Json m = Json::object();
    m["id"] = toStd(f.id);
    m["name"] = toStd(f.name);
    m["avatar"] = toStd(f.avatarFile ? PathUtils::getRelativePath(*f.avatarFile) : QString());
    m["desp"] = toStd(f.desp);
    m["first_message"] = toStd(f.firstMessage);
    m["language_params"] = toStd(f.languageParams);
    m["personality"] = toStd(f.personality);
    m["scenario"] = toStd(f.scenario);
    m["mes_example"] = toStd(f.mesExample);
    m["system_prompt"] = toStd(f.systemPrompt);
    m["post_history_instructions"] = toStd(f.postHistoryInstructions);
    m["alternate_greetings"] = toStd(joinGreetings(f.greetings));
    m["creator_notes"] = toStd(f.creatorNotes);
    m["enabled_knowledge_books"] = toStd(f.enabledKnowledgeBooks.join(QLatin1Char(',')));
    m["similarity_threshold"] = toStd(numberText(f.threshold));
    m["max_recall_count"] = toStd(f.maxRecallCount);
    m["speech_content_filter"] = toStd(f.speechContentFilter);
    m["regex_enabled"] = f.regexEnabled ? "true" : "false";
    m["regex_settings_json"] = toStd(dumpCompact(rules));
    m["is_pinned"] = toStd(f.isPinned);
    if (f.initial && f.initial->is_object()) {
        for (auto it = f.initial->begin(); it != f.initial->end(); ++it) {
            // Known keys were either written above or deliberately left out, so the old value must
            // not overwrite or revive them.
            if (orderedKeys().contains(toQ(it.key()))) continue;
            if (it->is_null() || (it->is_string() && it->get<std::string>().empty())) continue;
            // Leftovers that are not text are stored as their JSON text: 3 becomes "3" and true
            // becomes "true".
            m[it.key()] = it->is_string() ? *it : Json(it->dump());
        }
    }
    if (f.backgroundFile) m["background"] = toStd(PathUtils::getRelativePath(*f.backgroundFile));
    if (f.idleVideo) m["idle_video"] = toStd(videoValue(*f.idleVideo));
    if (f.talkingVideo) m["talking_video"] = toStd(videoValue(*f.talkingVideo));
    return m;
}

QStringList RoleConfig::keptGreetings(const QStringList& greetings) {
    QStringList kept;
    // Trimming serves only the blank test; a kept greeting retains its spaces and line breaks.
    for (const auto& g : greetings)
        if (!g.trimmed().isEmpty()) kept << g;
    return kept;
}

QString RoleConfig::joinGreetings(const QStringList& greetings) {
    const QStringList kept = keptGreetings(greetings);
    // "A" and "B" become "A|||B". A single "Hi\nthere" becomes "Hi\nthere|||", which
    // splitGreetings cuts into that text and an empty piece that it drops.
    QString joined = kept.join(QStringLiteral("|||"));
    // Without a separator the text is read as one greeting per line: one closing separator keeps a
    // greeting that spans several lines whole.
    if (kept.size() == 1 && kept.first().contains(QLatin1Char('\n'))) joined += QStringLiteral("|||");
    return joined;
}

// The separator decides how the text is read: with "|||" present, line breaks belong to the
// greetings; without it, each nonblank line is one greeting.
QStringList RoleConfig::splitGreetings(const QString& stored) {
    if (stored.isEmpty()) return {};
    return keptGreetings(stored.contains(QLatin1String("|||")) ? stored.split(QStringLiteral("|||"))
                                                               : stored.split(QLatin1Char('\n')));
}

// Unlike splitGreetings, this trims each line and gives "|||" no special meaning.
QStringList RoleConfig::greetingLines(const QString& text) {
    QStringList kept;
    for (const auto& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) kept << line.trimmed();
    return kept;
}

QStringList RoleConfig::splitKnowledgeBooks(const QString& stored) {
    return stored.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString RoleConfig::numberText(double value) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, and does so
    // independently of the locale.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    QString s = QString::fromLatin1(buf, int(result.ptr - buf));
    // Whole numbers get a decimal part, so 1 is written "1.0" while 0.5 and 1e-07 stay as they
    // are. Infinity and NaN are excluded because ".0" would spoil them.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) &&
        !s.contains(QLatin1String("nan")))
        s += QStringLiteral(".0");
    return s;
}

double RoleConfig::parseThreshold(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Text that is not a number gives 0.5, the same default fromConfig uses. The range is not
    // limited: "7" gives 7.
    return ok ? v : 0.5;
}

// An empty result means the text is acceptable. "0", "-2", "2.5" and a number too large for 64
// bits get the second message.
QString RoleConfig::recallCountError(const QString& text) {
    if (text.isEmpty()) return pickText("请输入最大召回条数", "Please enter max recall count value cannot be empty");
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1)
        return pickText("请输入大于0的整数", "Please enter max recall count value cannot be less than one");
    return {};
}

bool RoleConfig::isPinned(const Json& role) { return jsonText(role, "is_pinned") == QLatin1String("true"); }

bool RoleConfig::listedBefore(const Json& a, const Json& b) {
    const bool pa = isPinned(a), pb = isPinned(b);
    // When the pin states differ, the pinned role goes first; names count only between roles of
    // equal state. Equal roles compare false both ways, as the sort requires.
    if (pa != pb) return pa;
    // QString's operator< compares UTF-16 code units: "Zed" before "anna".
    return jsonText(a, "name") < jsonText(b, "name");
}

void RoleConfig::sortRoles(Json& roles) {
    if (!roles.is_array()) return;
    // The stable sort keeps roles with the same pin state and name in their existing order.
    std::stable_sort(roles.begin(), roles.end(), listedBefore);
}

Json RoleConfig::filterRoles(const Json& roles, const QString& search) {
    // An empty search returns the list in its given order, without sorting. A search of spaces
    // alone goes on with an empty needle, which matches each role that has a name, and gives a
    // sorted list.
    if (search.isEmpty()) return roles;
    const QString needle = search.trimmed().toLower();
    Json out = Json::array();
    for (const auto& r : roles)
        if (r.is_object() && r.contains("name") && jsonText(r, "name").toLower().contains(needle)) out.push_back(r);
    sortRoles(out);
    return out;
}

// Names are compared exactly, including case. Without ownId a role of that name is a conflict in
// itself; with it, the role being edited does not conflict with its own record.
bool RoleConfig::hasNameConflict(const Json& roles, const QString& name, const std::optional<QString>& ownId) {
    for (const auto& r : roles) {
        if (jsonText(r, "name") != name) continue;
        if (!ownId || jsonText(r, "id") != *ownId) return true;
    }
    return false;
}

// Puts the role into the list and returns its final index. A match by id takes precedence over one
// by name; without either the role is added at the chosen end. The list is not sorted here, so a
// later sortRoles makes the index stale.
int RoleConfig::upsertRole(Json& roles, const Json& role, NewRolePlace place) {
    if (!roles.is_array()) roles = Json::array();
    const QString id = jsonText(role, "id");
    const QString name = jsonText(role, "name");
    int byId = -1, byName = -1;
    for (int i = 0; i < int(roles.size()); ++i) {
        // An empty id matches nothing, so such a role can be found by name alone. The else keeps
        // the entry matched by id from also being recorded as the name match, which would get it
        // erased below.
        if (byId < 0 && !id.isEmpty() && jsonText(roles[size_t(i)], "id") == id)
            byId = i;
        else if (byName < 0 && jsonText(roles[size_t(i)], "name") == name)
            byName = i;
    }
    int at = byId >= 0 ? byId : byName;
    if (at < 0) {
        if (place == NewRolePlace::End) {
            roles.push_back(role);
            return int(roles.size()) - 1;
        }
        roles.insert(roles.begin(), role);
        return 0;
    }
    roles[size_t(at)] = role;
    // A confirmed overwrite replaces the other role of that name instead of keeping two.
    if (byId >= 0 && byName >= 0) {
        roles.erase(roles.begin() + byName);
        // Erasing an earlier entry moves the written role down by one. With Ann at 0 and Bob at 1,
        // renaming Bob to Ann writes index 1, erases index 0 and returns 0.
        if (byName < at) --at;
    }
    return at;
}

}  // namespace vorel
