/*
 * Creates, checks and clears the hidden working folder inside the documents folder. Folders are
 * made one level at a time through `makeOne`, parents first, which is why the subfolder methods
 * start from `path()`. Clean-up at start spares the journal and the archives folder, then prunes
 * the latter by age, while `ScopedFolder` removes a single folder when its scope ends.
 */
#include "storage/backup/backup_work_root.h"

#include "platform/log.h"
#include "storage/backup/backup_error.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>

namespace vorel {

namespace {

const QString kRootName = QStringLiteral(".backup_work");
const QString kArchives = QStringLiteral("archives");
const QString kJournal = QStringLiteral("journal");
constexpr qint64 kArchiveKeepSecs = 24 * 3600;

// One folder level: created 0700 when missing; an existing one must be a folder of ours, not a link.
void makeOne(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("cannot create ") + path);
    struct stat st {};
    // `lstat` does not follow links, so a link to a folder fails the folder test.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("not a private folder: ") + path);
    // The mask picks the group and other bits: 0755 leaves 0055 and is tightened, 0700 leaves 0
    // and stays.
    if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0)
        throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("cannot make private: ") + path);
}

}  // namespace

BackupWorkRoot::BackupWorkRoot(const QString& documentsPath)
    : m_root(QDir::cleanPath(documentsPath) + QLatin1Char('/') + kRootName) {}

QString BackupWorkRoot::folderName() { return kRootName; }

QString BackupWorkRoot::path() const {
    makeOne(m_root);
    return m_root;
}

QString BackupWorkRoot::freshFolder(const QString& prefix) const {
    const QString folder =
        path() + QLatin1Char('/') + prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
    makeOne(folder);
    return folder;
}

QString BackupWorkRoot::archivesFolder() const {
    const QString folder = path() + QLatin1Char('/') + kArchives;
    makeOne(folder);
    return folder;
}

// Only composes the path, so asking for it creates nothing on disk.
QString BackupWorkRoot::journalFolder() const { return m_root + QLatin1Char('/') + kJournal; }

void BackupWorkRoot::removeLeftovers() const {
    const QDir root(m_root);
    if (!root.exists()) return;
    // `Hidden` is needed for dot-named folders to be listed.
    for (const QFileInfo& info : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.fileName() == kArchives || info.fileName() == kJournal) continue;
        if (!QDir(info.absoluteFilePath()).removeRecursively())
            logLine(QStringLiteral("清理备份工作目录失败: ") + info.absoluteFilePath());
    }
    pruneArchives();
}

void BackupWorkRoot::pruneArchives() const {
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-kArchiveKeepSecs);
    // A ".part" file goes whatever its age, so this must not run while one is still being written.
    for (const QFileInfo& info : QDir(m_root + QLatin1Char('/') + kArchives).entryInfoList(QDir::Files | QDir::Hidden))
        if (info.lastModified() < cutoff || info.fileName().endsWith(QLatin1String(".part")))
            QFile::remove(info.absoluteFilePath());
}

// `base` itself is neither created nor checked; each level below it is, so a link in the middle is
// refused too.
void BackupWorkRoot::makePrivateDirs(const QString& base, const QString& relative) {
    QString path = base;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        makeOne(path);
    }
}

bool BackupWorkRoot::makePrivateFile(const QString& path) {
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

ScopedFolder::~ScopedFolder() {
    // An empty path or a folder already gone is skipped; a failed removal is only logged.
    if (!m_path.isEmpty() && QFileInfo::exists(m_path) && !QDir(m_path).removeRecursively())
        logLine(QStringLiteral("删除备份工作目录失败: ") + m_path);
}

}  // namespace vorel
