#include "storage/path_utils.h"

#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/safe_path.h"

#include "install_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace vorel {

std::optional<QString> PathUtils::s_documentsPath;
std::optional<QString> PathUtils::s_cachePath;

namespace {

[[noreturn]] void throwUninitialized() {
    throw std::runtime_error(QStringLiteral("PathUtils 未初始化，请先调用 PathUtils.init()").toStdString());
}

// Documents roots of application containers on other platforms: a picture picked there and
// stored with its full path is looked for directly in this documents folder.
const QList<QRegularExpression>& foreignRoots() {
    // Compiled once, on the first call. The patterns are not anchored, so a root counts wherever
    // it occurs in the path.
    static const QList<QRegularExpression> roots{
        QRegularExpression(QStringLiteral("/data/user/\\d+/[^/]+/app_flutter/")),
        QRegularExpression(QStringLiteral("\\/data\\/Containers\\/Data\\/Application\\/[^\\/]+\\/Documents\\/")),
        QRegularExpression(QStringLiteral("\\/Users\\/[^\\/]+\\/Library\\/Containers\\/[^\\/]+\\/Data\\/Documents\\/")),
        QRegularExpression(QStringLiteral("C:\\\\Users\\\\[^\\\\]+\\\\AppData\\\\Roaming\\\\[^\\\\]+\\\\")),
    };
    return roots;
}

}  // namespace

QCoro::Task<void> PathUtils::init(PathProvider* provider) {
    try {
        if (!provider) provider = plugin<PathProvider>();
        if (!provider) throw std::runtime_error("no path provider");
        const QString docs = provider->documentsPath();
        if (docs.isEmpty()) throw std::runtime_error("documents folder unavailable");
        // cleanPath() drops a trailing separator. The conversions add their own "/" after this
        // folder, and a doubled one would stop getRelativePath() from matching. The folder is
        // stored before the temporary one is asked for, so a failure there leaves the conversions
        // usable.
        s_documentsPath = QDir::cleanPath(docs);
        const QString tmp = provider->temporaryPath();
        if (tmp.isEmpty()) throw std::runtime_error("temporary folder unavailable");
        s_cachePath = QDir::cleanPath(tmp);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("初始化路径工具错误: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

QString PathUtils::installedDataDir() { return QStringLiteral(VOREL_INSTALLED_DATADIR); }

// The first candidate that exists wins. With the program in /opt/app/bin, an installed folder of
// "../share/vorel" and the name "voice", it tries /opt/app/bin/data/voice, /opt/app/data/voice,
// then /opt/app/share/vorel/voice.
QString PathUtils::dataPath(const QString& name, const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QString beside = dir + QStringLiteral("/data/") + name;
    for (const QString& candidate : {beside, dir + QStringLiteral("/../data/") + name,
                                     dir + QLatin1Char('/') + installedDataDir() + QLatin1Char('/') + name})
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file, so the fallback is tidied as text instead.
    return QDir::cleanPath(beside);
}

void PathUtils::reset() {
    s_documentsPath.reset();
    s_cachePath.reset();
}

QString PathUtils::documentsPath() {
    if (!s_documentsPath) throwUninitialized();
    return *s_documentsPath;
}

QString PathUtils::cachePath() {
    if (!s_cachePath) throwUninitialized();
    return *s_cachePath;
}

QString PathUtils::speechCachePath() {
    const QString path = cachePath() + QStringLiteral("/speech_cache");
    // Checked on each call, so a folder cleared during the run comes back.
    if (!QDir(path).exists()) QDir().mkpath(path);
    return path;
}

QString PathUtils::getRelativePath(const QString& path) {
    if (path.startsWith(PathUtils::kRelativePrefix) || path.startsWith(PathUtils::kFilePrefix)) return path;
    // Only a path that continues with a separator after the documents folder lies inside it.
    if (s_documentsPath) {
        const QString& docs = *s_documentsPath;
        if (path == docs) return PathUtils::kRelativePrefix;
        if (path.startsWith(docs + QLatin1Char('/'))) return PathUtils::kRelativePrefix + path.mid(docs.size() + 1);
    }
    for (const auto& root : foreignRoots()) {
        if (root.match(path).hasMatch()) {
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            return PathUtils::kRelativePrefix + (slash < 0 ? path : path.mid(slash + 1));
        }
    }
    return PathUtils::kFilePrefix + path;
}

QString PathUtils::getAbsolutePath(const QString& stored) {
    if (stored.isEmpty()) return {};
    if (stored.startsWith(PathUtils::kFilePrefix)) return stored.mid(PathUtils::kFilePrefix.size());
    if (stored.startsWith(PathUtils::kRelativePrefix)) {
        if (!s_documentsPath) {
            logLine(QStringLiteral("路径转换错误: PathUtils 未初始化, 路径: ") + stored);
            return {};
        }
        const QString abs = *s_documentsPath + QLatin1Char('/') + stored.mid(PathUtils::kRelativePrefix.size());
        // A NUL is refused too, because system calls end a path there and would open another name
        // than the one checked.
        if (stored.contains(QChar(0)) || !SafePath::isInside(*s_documentsPath, abs)) {
            logLine(QStringLiteral("路径转换错误: 路径不在文档目录内, 路径: ") + stored);
            return {};
        }
        return abs;
    }
    return stored;
}

}  // namespace vorel
