#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vorel {

class MomentsClock;

// The background poster's log: the last 500 lines, each "yyyy-MM-dd HH:mm:ss" local time, two
// spaces and the text, kept in `<documents>/logs/moments_auto_log.json` (a JSON array, oldest
// first) and written after every line. It never fails its caller. While no documents folder is
// known the lines stay in memory; they join the file's lines once the folder is there.
class VOREL_EXPORT MomentsAutoLog final {
public:
    static constexpr int kMaxLines = 500;
    static constexpr int kLatestLines = 100;

    // `documentsFolder` answers the documents folder, or throws while there is none.
    MomentsAutoLog(std::function<QString()> documentsFolder, std::shared_ptr<MomentsClock> clock);
    ~MomentsAutoLog();

    // Appends one line (an empty one is ignored).
    void log(const QString& line);
    // The last 100 lines, oldest first.
    [[nodiscard]] QStringList latest();
    // Every kept line, oldest first.
    [[nodiscard]] QStringList lines();
    void clear();

    // Throw while there is no documents folder.
    [[nodiscard]] QString logDirPath() const;
    [[nodiscard]] QString logFilePath() const;

private:
    bool ensureInitialized();
    void save();
    void trim();

    std::function<QString()> m_documentsFolder;
    std::shared_ptr<MomentsClock> m_clock;
    QStringList m_lines;
    bool m_loaded = false;
    bool m_clearedBeforeLoad = false;
};

}  // namespace vorel
