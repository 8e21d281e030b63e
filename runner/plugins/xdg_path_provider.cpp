/*
 * Settles the application's folders at construction, creating them and closing its own to other
 * users. The default constructor takes the XDG locations and moves the temporary folder under the
 * data folder when the first choice is refused; the other constructor puts everything under one
 * root. Both pass the temporary folder through ensurePrivateDir and then run makePrivateTree, so
 * the permission pass comes before a caller can read a path.
 */
#include "plugins/xdg_path_provider.h"

#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

namespace vorel {

namespace {
QString made(const QString& path) {
    QDir().mkpath(path);
    return QDir(path).absolutePath();
}
}  // namespace

bool XdgPathProvider::ensurePrivateDir(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // Creating first and accepting EEXIST leaves no gap between a check and the creation; an
    // existing entry goes on to the checks below. mkdir makes one level, so the parent has to
    // exist.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat describes a link itself, not its target, so a link fails the folder test below.
    if (::lstat(p.constData(), &st) != 0) return false;
    // A folder of someone else's, or a link, at our fixed name is not ours to use.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // The mask covers group and others: 0755 & 0077 is 0055, which leads to chmod, while 0700
    // gives 0 and is left alone.
    if ((st.st_mode & 0077) != 0 && ::chmod(p.constData(), 0700) != 0) return false;
    return true;
}

void XdgPathProvider::makePrivateTree(const QString& root) {
    const auto tighten = [](const QString& path) {
        const QByteArray p = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0 || st.st_uid != ::getuid()) return;
        if (S_ISDIR(st.st_mode) && (st.st_mode & 0077) != 0) ::chmod(p.constData(), 0700);
        // This mask also holds the owner's execute bit, so a file of mode 0700 becomes 0600 just
        // as one of 0644 does.
        if (S_ISREG(st.st_mode) && (st.st_mode & 0177) != 0) ::chmod(p.constData(), 0600);
    };
    // isDir() follows links, hence the separate test that keeps a linked root out.
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink()) return;
    // The iterator returns what is inside the root, not the root itself.
    tighten(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) tighten(it.next());
}

XdgPathProvider::XdgPathProvider() {
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vorel");
    m_documents = made(data + QStringLiteral("/documents"));
    m_support =
        made(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vorel"));
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) downloads = QDir::homePath();
    m_downloads = made(downloads);

    QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // The user id keeps users apart in the shared temporary folder: id 1000 gets "vorel-1000".
    QString tmp = runtime.isEmpty() ? QDir::tempPath() + QStringLiteral("/vorel-") + QString::number(::getuid())
                                    : runtime + QStringLiteral("/vorel");
    if (!ensurePrivateDir(tmp)) {
        logLine(QStringLiteral("临时文件夹不可用，改用数据目录下的 tmp: ") + tmp);
        tmp = data + QStringLiteral("/tmp");
        // The parent is made first, as ensurePrivateDir creates a single level.
        QDir().mkpath(data);
        ensurePrivateDir(tmp);
    }
    m_temporary = QDir(tmp).absolutePath();
    // The data, configuration and cache folders are the user's alone (downloads are not ours). The
    // application-named folders hold what Qt keeps for us there: the in-app browser's cookies,
    // history and cache.
    const auto appFolder = [](QStandardPaths::StandardLocation own, QStandardPaths::StandardLocation shared) {
        // Without an application name the two are the same folder, which is the user's, not ours.
        const QString path = QStandardPaths::writableLocation(own);
        return path == QStandardPaths::writableLocation(shared) ? QString() : path;
    };
    for (const QString& own :
         {data, m_support, m_temporary,
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/vorel"),
          appFolder(QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation),
          appFolder(QStandardPaths::AppConfigLocation, QStandardPaths::GenericConfigLocation),
          appFolder(QStandardPaths::CacheLocation, QStandardPaths::GenericCacheLocation)})
        if (!own.isEmpty()) makePrivateTree(own);
}

XdgPathProvider::XdgPathProvider(const QString& root) {
    m_documents = made(root + QStringLiteral("/documents"));
    m_support = made(root + QStringLiteral("/support"));
    m_downloads = made(root + QStringLiteral("/downloads"));
    QDir().mkpath(root);
    ensurePrivateDir(root + QStringLiteral("/tmp"));
    m_temporary = QDir(root + QStringLiteral("/tmp")).absolutePath();
    for (const QString& own : {m_documents, m_support, m_temporary}) makePrivateTree(own);
}

}  // namespace vorel
