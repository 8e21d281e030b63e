/*
 * Translates between the picture paths that records store and the entry names used in an archive,
 * and decides which names may be written back. Both directions pass through the path checks at the
 * top. entryForBackup looks at the disk, because the file must exist here; entryForRestore works
 * on the text alone, because the stored path may come from another machine.
 */
#include "storage/backup/backup_media.h"

#include "storage/backup/backup_work_root.h"
#include "storage/safe_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vorel {

namespace {

const QString kRelPrefix = QStringLiteral("rel://");
const QString kFilePrefix = QStringLiteral("file://");
// A picture name ends at white space, a closing bracket, a quote, an angle bracket or a separator.
constexpr const char* kImageCacheReference = R"re(rel://image_cache/([^\s)"'<>\]\\/]+))re";

}  // namespace

bool BackupMedia::isSafeRelativePath(const QString& relative) {
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/'))) return false;
    // The split keeps empty parts, so "a//b" is judged as "a", "" and "b".
    for (const QString& part : relative.split(QLatin1Char('/')))
        if (!SafePath::isSafeComponent(part)) return false;
    return true;
}

bool BackupMedia::isRestorablePath(const QString& relative) {
    if (!isSafeRelativePath(relative)) return false;
    const QString top = relative.section(QLatin1Char('/'), 0, 0);
    // The two folders are matched by the first part only, and the index by the whole path:
    // "chats/index.json" passes, "index.json" does not.
    return top != QLatin1String("database") && top != BackupWorkRoot::folderName() &&
           relative != QLatin1String("index.json");
}

std::optional<QString> BackupMedia::entryForBackup(const QString& stored, const QString& documentsPath) {
    QString path;
    if (stored.startsWith(kRelPrefix))
        path = documentsPath + QLatin1Char('/') + stored.mid(kRelPrefix.size());
    else if (stored.startsWith(kFilePrefix))
        path = stored.mid(kFilePrefix.size());
    else if (stored.startsWith(QLatin1Char('/')))
        path = stored;
    else
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    // Resolving links and ".." on both sides means a link inside the documents folder is judged by
    // where it leads, and the entry gets the name of the real file.
    const QString real = info.canonicalFilePath();
    const QString realDocuments = QFileInfo(documentsPath).canonicalFilePath();
    if (real.isEmpty() || realDocuments.isEmpty() || !QFileInfo(real).isFile()) return std::nullopt;
    // The slash matters: without it "/d/docs2/a.png" would count as inside "/d/docs".
    if (!real.startsWith(realDocuments + QLatin1Char('/'))) return std::nullopt;
    const QString relative = real.mid(realDocuments.size() + 1);
    if (!isRestorablePath(relative)) return std::nullopt;
    return relative;
}

bool BackupMedia::isPictureName(const QString& name) {
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return extensions.contains(QFileInfo(name).suffix().toLower());
}

bool BackupMedia::holdsPicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Twelve bytes reach the end of the longest mark, WebP: "RIFF" at 0, a size at 4, "WEBP" at 8.
    // A shorter file gives fewer bytes and matches only if a shorter mark fits.
    const QByteArray head = file.read(12);
    return head.startsWith("\x89PNG\r\n\x1a\n") || head.startsWith("\xFF\xD8\xFF") || head.startsWith("GIF87a") ||
           head.startsWith("GIF89a") || (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") || head.startsWith("BM");
}

std::optional<QString> BackupMedia::entryForRestore(const QString& stored) {
    if (stored.startsWith(kRelPrefix)) {
        const QString relative = stored.mid(kRelPrefix.size());
        if (!isRestorablePath(relative) || !isPictureName(relative)) return std::nullopt;
        return relative;
    }
    QString path;
    if (stored.startsWith(kFilePrefix))
        path = stored.mid(kFilePrefix.size());
    else if (stored.startsWith(QLatin1Char('/')))
        path = stored;
    else
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    if (!SafePath::isSafeComponent(name) || !isPictureName(name)) return std::nullopt;
    return QStringLiteral("media/") + name;
}

QSet<QString> BackupMedia::imageCacheNames(const QString& text) {
    static const QRegularExpression reference(QString::fromLatin1(kImageCacheReference));
    QSet<QString> names;
    // Spares texts without a reference the costlier pattern search.
    if (!text.contains(QLatin1String("rel://image_cache/"))) return names;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (SafePath::isSafeComponent(name)) names.insert(name);
    }
    return names;
}

}  // namespace vorel
