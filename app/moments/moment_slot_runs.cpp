/*
 * Keeps one day's slot records in a JSON file and holds nothing in memory but the path, so each
 * query and each write reads the file again. A record passes through two states: markPosting
 * stores it with a "posting" list of ids, and markRun replaces it with one that lacks the list,
 * which is what hasRun looks for. Both go through write, which rebuilds the whole file from
 * todaysRuns. That read-then-replace sequence takes no lock of its own, so the caller must hold
 * the check's lock around it.
 */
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

// The hour is compared exactly, so a slot moved from 9.0 to 9.5 no longer matches its old record.
// A record with a missing or wrongly typed field matches nothing.
bool matches(const Json& run, const QString& roleId, int index, double hour) {
    if (!run.is_object()) return false;
    const auto role = run.find("role");
    const auto slot = run.find("slot");
    const auto at = run.find("hour");
    return role != run.end() && role->is_string() && toQ(role->get<std::string>()) == roleId && slot != run.end() &&
           slot->is_number_integer() && slot->get<int>() == index && at != run.end() && at->is_number() &&
           at->get<double>() == hour;
}

// The record of a slot in `runs`, or null.
const Json* findRun(const Json& runs, const QString& roleId, int index, double hour) {
    if (!runs.is_array()) return nullptr;
    for (const Json& run : runs)
        if (matches(run, roleId, index, hour)) return &run;
    return nullptr;
}

}  // namespace

MomentSlotRuns::MomentSlotRuns(QString filePath) : m_path(std::move(filePath)) {}

// {"day", "runs": [{"role", "slot", "hour"} and, while its moments are being added, "posting": [ids]]}
Json MomentSlotRuns::todaysRuns(const QString& day) const {
    const Json stored = readRuns(m_path);
    if (jsonText(stored, "day") != day) return Json::array();
    const auto runs = stored.find("runs");
    return runs != stored.end() && runs->is_array() ? *runs : Json::array();
}

bool MomentSlotRuns::hasRun(const QString& roleId, int index, double hour, const QString& day) const {
    // The array needs a local of its own, because findRun returns a pointer into it.
    const Json runs = todaysRuns(day);
    const Json* run = findRun(runs, roleId, index, hour);
    return run && !run->contains("posting");
}

QStringList MomentSlotRuns::postingMoments(const QString& roleId, int index, double hour, const QString& day) const {
    QStringList ids;
    const Json runs = todaysRuns(day);
    const Json* run = findRun(runs, roleId, index, hour);
    const Json* posting = run ? jsonMember(*run, "posting") : nullptr;
    if (!posting || !posting->is_array()) return ids;
    for (const Json& id : *posting)
        if (id.is_string()) ids << toQ(id.get<std::string>());
    return ids;
}

bool MomentSlotRuns::markRun(const QString& roleId, int index, double hour, const QString& day) {
    // A null Json is not an array, so write leaves "posting" out and the slot counts as run.
    return write(roleId, index, hour, day, Json());
}

bool MomentSlotRuns::markPosting(const QString& roleId, int index, double hour, const QString& day,
                                 const QStringList& momentIds) {
    // Starting from an array keeps the record in the posting state even when there are no ids.
    Json ids = Json::array();
    for (const QString& id : momentIds) ids.push_back(toStd(id));
    return write(roleId, index, hour, day, std::move(ids));
}

bool MomentSlotRuns::write(const QString& roleId, int index, double hour, const QString& day, Json posting) {
    Json runs = Json::array();
    // Dropping the slot's earlier record leaves one per slot and hour; records of another day are
    // already gone, as todaysRuns returns an empty array for them.
    for (const Json& run : todaysRuns(day))
        if (!matches(run, roleId, index, hour)) runs.push_back(run);
    Json run = {{"role", toStd(roleId)}, {"slot", index}, {"hour", hour}};
    if (posting.is_array()) run["posting"] = std::move(posting);
    runs.push_back(std::move(run));
    const Json out = {{"day", toStd(day)}, {"runs", std::move(runs)}};
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous records
    // in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.dump(2).c_str()) < 0 || !file.commit()) {
        logLine(QStringLiteral("MomentSlotRuns - 写入失败: ") + file.errorString());
        return false;
    }
    return true;
}

}  // namespace vorel
