#include "worldinfo/injected_prompt.h"

#include "core/l10n.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorel {

namespace {

struct Relabel {
    const char* key;
    const char* legacy;
    const char* code;
};

// Labels that earlier versions stored instead of the codes.
constexpr Relabel kCommon[] = {
    {"enableStatus", "全局启用", "global"}, {"enableStatus", "手动启用", "manual"},
    {"enableStatus", "停用", "disabled"},   {"position", "相对", "relative"},
    {"position", "绝对", "absolute"},
};
constexpr Relabel kLibraryHistory = {"position", "聊天记录", "chat_history"};
constexpr Relabel kManagerHistory = {"position", "聊天历史", "chat_history"};

bool relabel(Json& prompt, const Relabel& r) {
    auto it = prompt.find(r.key);
    if (it == prompt.end() || !it->is_string() || it->get_ref<const std::string&>() != r.legacy) return false;
    *it = r.code;
    return true;
}

QString storedOr(const Json& prompt, const char* key, const QString& fallback) {
    return jsonMember(prompt, key) ? jsonText(prompt, key) : fallback;
}

}  // namespace

Json InjectedPrompt::migrate(const Json& prompt, Table table) {
    Json copy = prompt;
    migrateInPlace(copy, table);
    return copy;
}

bool InjectedPrompt::migrateInPlace(Json& prompt, Table table) {
    if (!prompt.is_object()) return false;
    bool changed = false;
    for (const Relabel& r : kCommon) changed = relabel(prompt, r) || changed;
    return relabel(prompt, table == Table::Library ? kLibraryHistory : kManagerHistory) || changed;
}

bool InjectedPrompt::migrationChanged(const Json& stored, const Json& migrated) {
    auto member = [](const Json& p, const char* key) {
        if (!p.is_object()) return Json();
        auto it = p.find(key);
        return it == p.end() ? Json() : *it;
    };
    return member(stored, "enableStatus") != member(migrated, "enableStatus") ||
           member(stored, "position") != member(migrated, "position");
}

QString InjectedPrompt::nextStatus(const QString& status) {
    if (status.isEmpty() || status == kGlobal) return kManual;
    if (status == kManual) return kDisabled;
    return kGlobal;
}

QString InjectedPrompt::nextRole(const QString& role) {
    if (role.isEmpty() || role == kSystem) return kUser;
    if (role == kUser) return kAssistant;
    return kSystem;
}

QString InjectedPrompt::idOf(const Json& prompt) { return jsonText(prompt, "id"); }
QString InjectedPrompt::nameOf(const Json& prompt) { return jsonText(prompt, "name"); }
QString InjectedPrompt::contentOf(const Json& prompt) { return jsonText(prompt, "content"); }
QString InjectedPrompt::groupOf(const Json& prompt) { return jsonText(prompt, "group"); }
QString InjectedPrompt::roleOf(const Json& prompt) { return storedOr(prompt, "role", kSystem); }
QString InjectedPrompt::positionOf(const Json& prompt) { return storedOr(prompt, "position", kRelative); }
QString InjectedPrompt::statusOf(const Json& prompt) { return storedOr(prompt, "enableStatus", kGlobal); }

qint64 InjectedPrompt::depthOf(const Json& prompt, qint64 fallback) {
    const Json* depth = jsonMember(prompt, "depth");
    if (!depth) return fallback;
    if (depth->is_number_unsigned())
        return qint64(std::min<quint64>(depth->get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
    if (depth->is_number_integer()) return depth->get<qint64>();
    if (depth->is_number_float()) {
        const double d = std::trunc(depth->get<double>());
        if (!std::isfinite(d)) return fallback;
        constexpr double kLimit = 9.0e18;
        return qint64(std::clamp(d, -kLimit, kLimit));
    }
    return fallback;
}

Json InjectedPrompt::fromFields(const Fields& f) {
    Json out = Json::object();
    if (f.id) out["id"] = toStd(*f.id);
    out["name"] = toStd(f.name);
    out["content"] = toStd(f.content);
    out["role"] = toStd(f.role);
    out["position"] = toStd(f.position);
    out["depth"] = f.depth;
    out["enableStatus"] = toStd(f.enableStatus);
    out["group"] = toStd(f.group);
    return out;
}

QString InjectedPrompt::statusLabel(const QString& status) {
    if (status == kGlobal) return pickText("全局启用", "Global");
    if (status == kManual) return pickText("手动启用", "Manual");
    if (status == kDisabled) return pickText("停用", "Disabled");
    return status;
}

QString InjectedPrompt::statusChoiceLabel(const QString& status) {
    if (status == kGlobal) return pickText("设为全局启用", "Set as Global");
    if (status == kManual) return pickText("设为手动启用", "Set as Manual");
    if (status == kDisabled) return pickText("设为停用", "Set as Disabled");
    return status;
}

QString InjectedPrompt::positionLabel(const QString& position) {
    if (position == kRelative) return pickText("相对", "Relative");
    if (position == kChatHistory) return pickText("聊天记录", "Chat History");
    return position;
}

QString InjectedPrompt::roleLabel(const QString& role) {
    if (role == kSystem) return QStringLiteral("System");
    if (role == kUser) return QStringLiteral("User");
    if (role == kAssistant) return QStringLiteral("Assistant");
    return role;
}

QString InjectedPrompt::allGroupsLabel() { return pickText("全部", "All"); }

}  // namespace vorel
