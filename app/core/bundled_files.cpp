/*
 * Turns a relative name into the path of a shipped file by trying candidate folders in order.
 */
#include "core/bundled_files.h"

#include "install_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vorel {

namespace {

// Empty means the standard folders are searched; a set value replaces them entirely.
std::optional<QString>& rootOverride() {
    static std::optional<QString> root;
    return root;
}

}  // namespace

QString BundledFiles::path(const QString& relative) {
    QStringList roots;
    if (rootOverride()) {
        roots << *rootOverride();
    } else {
        // Needs a QCoreApplication to exist, since Qt derives the folder from it.
        const QString dir = QCoreApplication::applicationDirPath();
        // The build tree keeps them in data/ beside the binaries, an installation in its data folder.
        roots << dir + QStringLiteral("/data") << dir + QLatin1Char('/') + QStringLiteral(VOREL_INSTALLED_DATADIR);
    }
    // The first existing match wins, so data/ hides an installed copy of the same file.
    for (const QString& root : std::as_const(roots)) {
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relative);
        // The canonical form also resolves symbolic links.
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

void BundledFiles::setRootOverride(std::optional<QString> root) { rootOverride() = std::move(root); }

}  // namespace vorel
