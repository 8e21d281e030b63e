#include "core/file_name_utils.h"

#include "platform/log.h"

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

}  // namespace vorel
