#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "storage/backup/zip_writer.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vorel {

// What a backup archive will hold, gathered on a worker from the documents folder: the entries in
// the order the sections add them, the index's "files" list (an entry's name every time it is
// added, the entry itself once) and its "memories" list. The sections of the record families add
// their files; this only knows how to add them.
class VOREL_EXPORT ArchiveGatherer final {
public:
    struct Gathered {
        std::vector<ZipEntrySource> entries;
        Json files = Json::array();
        Json memories = Json::array();
    };

    // `databaseSnapshot`: the consistent copy of the database that goes into the archive.
    ArchiveGatherer(QString documents, QString databaseSnapshot);

    [[nodiscard]] const QString& documents() const { return m_documents; }
    [[nodiscard]] const QString& databaseSnapshot() const { return m_snapshot; }

    // Lists the entry (once in the archive) and its name (every time) in "files".
    void add(const QString& name, const QString& path);
    // Every plain file below the documents' folder `top` (links are not followed) that a restore
    // may write back, in a stable order; `each` sees each one added (its entry name and path).
    void addTree(const QString& top, const std::function<void(const QString& name, const QString& path)>& each = {});
    // A member of the index's "memories" list.
    void addMemory(Json member) { m_out.memories.push_back(std::move(member)); }
    // Pictures named while gathering, added once the files that name them are all in.
    [[nodiscard]] QSet<QString>& pictures() { return m_pictures; }

    [[nodiscard]] Gathered take() { return std::move(m_out); }

    // The ".json" files directly in `folder` (no links), by name.
    [[nodiscard]] static QStringList jsonFilesIn(const QString& folder);

private:
    QString m_documents;
    QString m_snapshot;
    Gathered m_out;
    QSet<QString> m_names;
    QSet<QString> m_pictures;
};

}  // namespace vorel
