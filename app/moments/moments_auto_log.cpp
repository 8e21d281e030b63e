/*
 * Keeps a capped list of time-stamped lines in memory and mirrors it to a JSON file. Logging,
 * reading and clearing each start with ensureInitialized, which gives up quietly until the folder
 * callback answers and then merges the stored lines a single time. Until that has worked, log and
 * clear change memory only; afterwards each change rewrites the whole file.
 */
#include "moments/moments_auto_log.h"

#include "core/error_text.h"
#include "core/json.h"
#include "moments/moments_clock.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vorel {

MomentsAutoLog::MomentsAutoLog(std::function<QString()> documentsFolder, std::shared_ptr<MomentsClock> clock)
    : m_documentsFolder(std::move(documentsFolder)), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = MomentsClock::system();
}

MomentsAutoLog::~MomentsAutoLog() = default;

QString MomentsAutoLog::logDirPath() const {
    if (!m_documentsFolder) throw std::runtime_error("no documents folder");
    return m_documentsFolder() + QStringLiteral("/logs");
}

QString MomentsAutoLog::logFilePath() const { return logDirPath() + QStringLiteral("/moments_auto_log.json"); }

void MomentsAutoLog::trim() {
    // Drops from the front, where the oldest lines are: 503 lines become mid(3), the newest 500.
    if (m_lines.size() > kMaxLines) m_lines = m_lines.mid(m_lines.size() - kMaxLines);
}

bool MomentsAutoLog::ensureInitialized() {
    if (m_loaded) return true;
    QString path;
    try {
        const QString dir = logDirPath();
        QDir().mkpath(dir);
        path = logFilePath();
    } catch (...) {
        // No documents folder yet: the lines wait in memory.
        return false;
    }
    // Set before the read, so the file is merged at most once; a second merge would put its lines
    // in twice.
    m_loaded = true;
    try {
        QFile file(path);
        if (!m_clearedBeforeLoad && file.exists() && file.open(QIODevice::ReadOnly)) {
            const auto stored = parseJson(file.readAll());
            if (stored && stored->is_array()) {
                QStringList merged;
                for (const auto& entry : *stored) merged << jsonAsText(entry);
                // Lines written while the file could not be reached follow the file's own.
                merged << m_lines;
                m_lines = merged;
                trim();
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsAutoLog - 读取日志失败: ") + errorText(e));
    }
    return true;
}

void MomentsAutoLog::save() {
    try {
        QDir().mkpath(logDirPath());
        Json array = Json::array();
        for (const QString& line : m_lines) array.push_back(toStd(line));
        const QByteArray bytes = dumpCompact(array).toUtf8();
        // QSaveFile writes to a temporary file and swaps it in at commit, so a failure before that
        // leaves the previous log whole.
        QSaveFile file(logFilePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            logLine(QStringLiteral("MomentsAutoLog - 写入日志失败: ") + file.errorString());
            return;
        }
        // Comes after the commit: on the first save there is no file at this path until then.
        QFile::setPermissions(logFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("MomentsAutoLog - 写入日志失败: ") + errorText(e));
    }
}

void MomentsAutoLog::log(const QString& line) {
    // Loads before appending, so that the file's older lines end up ahead of this one.
    const bool loaded = ensureInitialized();
    if (line.isEmpty()) return;
    m_lines << m_clock->now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + line;
    trim();
    if (loaded) save();
}

QStringList MomentsAutoLog::latest() {
    ensureInitialized();
    return m_lines.size() > kLatestLines ? m_lines.mid(m_lines.size() - kLatestLines) : m_lines;
}

QStringList MomentsAutoLog::lines() {
    ensureInitialized();
    return m_lines;
}

// Without a folder the file cannot be emptied, so a flag makes the later load skip its old lines;
// lines logged after the clear are kept.
void MomentsAutoLog::clear() {
    const bool loaded = ensureInitialized();
    m_lines.clear();
    if (loaded)
        save();
    else
        m_clearedBeforeLoad = true;
}

}  // namespace vorel
