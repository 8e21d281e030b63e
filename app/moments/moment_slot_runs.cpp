#include "moments/moment_slot_runs.h"

#include "core/json.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorel {

namespace {

// {"day": "yyyy-MM-dd", "runs": [{"role", "slot", "hour"}]}; an empty object when unreadable.
Json readRuns(const QString& path) {
    QFile file(path);
    if (!file.exists()) return Json::object();
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("MomentSlotRuns - 读取失败: ") + file.errorString());
        return Json::object();
    }
    const std::optional<Json> parsed = parseJson(file.readAll());
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

bool matches(const Json& run, const QString& roleId, int index, double hour) {
    if (!run.is_object()) return false;
    const auto role = run.find("role");
    const auto slot = run.find("slot");
    const auto at = run.find("hour");
    return role != run.end() && role->is_string() && toQ(role->get<std::string>()) == roleId && slot != run.end() &&
           slot->is_number_integer() && slot->get<int>() == index && at != run.end() && at->is_number() &&
           at->get<double>() == hour;
}

}  // namespace

MomentSlotRuns::MomentSlotRuns(QString filePath) : m_path(std::move(filePath)) {}

bool MomentSlotRuns::hasRun(const QString& roleId, int index, double hour, const QString& day) const {
    const Json stored = readRuns(m_path);
    if (jsonText(stored, "day") != day) return false;
    const auto runs = stored.find("runs");
    if (runs == stored.end() || !runs->is_array()) return false;
    for (const Json& run : *runs)
        if (matches(run, roleId, index, hour)) return true;
    return false;
}

bool MomentSlotRuns::markRun(const QString& roleId, int index, double hour, const QString& day) {
    Json stored = readRuns(m_path);
    Json runs = Json::array();
    if (jsonText(stored, "day") == day) {
        const auto kept = stored.find("runs");
        if (kept != stored.end() && kept->is_array()) runs = *kept;
    }
    if (!hasRun(roleId, index, hour, day)) runs.push_back({{"role", toStd(roleId)}, {"slot", index}, {"hour", hour}});
    const Json out = {{"day", toStd(day)}, {"runs", std::move(runs)}};
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.dump(2).c_str()) < 0 || !file.commit()) {
        logLine(QStringLiteral("MomentSlotRuns - 写入失败: ") + file.errorString());
        return false;
    }
    return true;
}

}  // namespace vorel
