/*
 * Decides whether a name or path coming from elsewhere may become part of a file path. The name
 * checks look at characters only, while isInside compares cleaned text first and then the real
 * locations with links resolved. child runs both kinds of check on a joined path and logs a
 * refusal.
 */
#include "storage/safe_path.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

bool textuallyInside(const QString& folder, const QString& path) {
    QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    if (p == f) return true;
    // A root folder "/" already ends in a slash; a second one would give "//", which no cleaned
    // path starts with.
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return p.startsWith(f);
}

// The real location of `path`: its canonical form when it exists, else the canonical form of its
// nearest existing ancestor followed by the rest.
QString realLocation(const QString& path) {
    QString probe = QDir::cleanPath(path);
    QString rest;
    while (!probe.isEmpty()) {
        const QFileInfo info(probe);
        if (info.exists()) {
            const QString canon = info.canonicalFilePath();
            return rest.isEmpty() ? canon : QDir::cleanPath(canon + QLatin1Char('/') + rest);
        }
        if (info.isSymLink()) return {};  // a dangling link: where it leads is not ours to know
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) return QDir::cleanPath(path);
        // With only "/a" present, "/a/b/c" gives rest "c", then "b/c", and the result is the
        // canonical "/a" plus "/b/c".
        rest = rest.isEmpty() ? probe.mid(slash + 1) : probe.mid(slash + 1) + QLatin1Char('/') + rest;
        probe = probe.left(slash);
    }
    return QDir::cleanPath(path);
}

}  // namespace

bool SafePath::isSafeComponent(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool SafePath::isPlainName(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!plain) return false;
    }
    return true;
}

bool SafePath::isInside(const QString& folder, const QString& path) {
    if (folder.isEmpty() || path.isEmpty()) return false;
    // The text check comes first, so a path that climbs out through ".." is refused without any
    // file system access.
    if (!textuallyInside(folder, path)) return false;
    const QString realFolder = realLocation(folder);
    const QString realPath = realLocation(path);
    // Empty means a location could not be resolved, such as a dangling link, and counts as
    // outside.
    if (realFolder.isEmpty() || realPath.isEmpty()) return false;
    return textuallyInside(realFolder, realPath);
}

std::optional<QString> SafePath::child(const QString& folder, const QString& name, const QString& suffix,
                                       const char* what) {
    // The suffix is checked joined to the name, so name "a" with suffix "/b" is refused.
    if (isSafeComponent(name) && isSafeComponent(name + suffix)) {
        const QString path = folder + QLatin1Char('/') + name + suffix;
        // isInside accepts the folder itself, but a child must differ from it.
        if (isInside(folder, path) && QDir::cleanPath(path) != QDir::cleanPath(folder)) return path;
    }
    logLine(QStringLiteral("Refused unsafe %1 name: %2").arg(QLatin1String(what), name.left(80)));
    return std::nullopt;
}

}  // namespace vorel
