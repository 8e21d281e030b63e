#include "core/file_name_utils.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

namespace vorel {

namespace {
bool keep(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' ||
           (u >= 0x4E00 && u <= 0x9FA5);
}
}  // namespace

QString FileNameUtils::sanitizeFileName(const QString& name) {
    if (name.isEmpty()) return name;
    try {
        QString out;
        out.reserve(name.size());
        for (QChar c : name) out += keep(c) ? c : QLatin1Char('_');
        int start = 0, end = int(out.size());
        while (start < end && out[start] == QLatin1Char('_')) ++start;
        while (end > start && out[end - 1] == QLatin1Char('_')) --end;
        out = out.mid(start, end - start);
        static const QRegularExpression runs(QStringLiteral("_{2,}"));
        out.replace(runs, QStringLiteral("_"));
        // Dots alone would name the folder itself or its parent.
        static const QRegularExpression dotsOnly(QStringLiteral("^\\.+$"));
        if (out.isEmpty() || dotsOnly.match(out).hasMatch()) return QStringLiteral("unnamed_file");
        return out;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("过滤文件名失败: ") + QString::fromUtf8(e.what()) + QStringLiteral(", 使用原始文件名"));
        return name;
    }
}

QString FileNameUtils::uniquePath(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate)) return candidate;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    for (int n = 1;; ++n) {
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

}  // namespace vorel
