/*
 * Makes file names that fit the file system and do not collide. `sanitizeFileName` replaces
 * characters, tidies the underscores and passes the result to `boundedFileName`, which shortens
 * the stem while saving the extension and a trailing number where they fit. `uniquePath` works on
 * its own: it asks the disk and counts upwards until a name is free.
 */
#include "core/file_name_utils.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <exception>

namespace vorel {

namespace {
bool keep(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' ||
           (u >= 0x4E00 && u <= 0x9FA5);
}
}  // namespace

// An empty name comes back empty, not as `unnamed_file`. Otherwise the name is mapped, trimmed and
// collapsed: `my report (1).txt` becomes `my_report__1_.txt`, then `my_report_1_.txt`.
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
        return boundedFileName(out);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("过滤文件名失败: ") + QString::fromUtf8(e.what()) + QStringLiteral(", 使用原始文件名"));
        return name;
    }
}

QString FileNameUtils::boundedFileName(const QString& name, int maxBytes) {
    const auto bytes = [](QStringView text) { return int(text.toUtf8().size()); };
    if (bytes(name) <= maxBytes) return name;
    // The extension: a short suffix after the last dot that is not the first character.
    QString stem = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // At most 16 characters including the dot count as an extension. A dot in first place does not
    // start one, so `.profile` is all stem.
    if (dot > 0 && name.size() - dot <= 16) {
        extension = name.mid(dot);
        stem = name.left(dot);
    }
    static const QRegularExpression stamp(QStringLiteral("[_-][0-9]{1,20}$"));
    const QRegularExpressionMatch kept = stamp.match(stem);
    QString tail = kept.hasMatch() ? kept.captured() : QString();
    stem.chop(tail.size());
    // With 200 bytes, 80 ideographs and `_1700000000.json`, the extension takes 5 and the tail 11,
    // leaving 184: 61 ideographs of 3 bytes fit, for 199 bytes in all.
    int budget = maxBytes - bytes(extension) - bytes(tail);
    // When nothing is left for the stem, the number is given up first and the extension after it,
    // so the byte limit holds.
    if (budget < 1) {
        tail.clear();
        budget = maxBytes - bytes(extension);
    }
    if (budget < 1) {
        extension.clear();
        budget = maxBytes;
    }
    // The longest start of the stem that ends at a character's edge and fits the budget.
    QTextBoundaryFinder edges(QTextBoundaryFinder::Grapheme, stem);
    qsizetype cut = 0;
    int used = 0;
    // `toNextBoundary` answers -1 past the end, which stops the loop; `cut` stays at the last
    // boundary that fitted.
    for (qsizetype at = edges.toNextBoundary(); at > 0; at = edges.toNextBoundary()) {
        const int more = bytes(QStringView(stem).mid(cut, at - cut));
        if (used + more > budget) break;
        used += more;
        cut = at;
    }
    QString head = stem.left(cut);
    // The cut can fall just after a separator; dropping it avoids endings such as `name_.json`.
    while (!head.isEmpty() &&
           (head.endsWith(QLatin1Char('_')) || head.endsWith(QLatin1Char(' ')) || head.endsWith(QLatin1Char('.'))))
        head.chop(1);
    if (head.isEmpty()) tail.remove(0, tail.isEmpty() ? 0 : 1);  // no "_" left leading the name
    return head + tail + extension;
}

QString FileNameUtils::uniquePath(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate)) return candidate;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // The suffix is what follows the last dot, so a copy of `a.tar.gz` is named `a.tar (1).gz`.
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    for (int n = 1;; ++n) {
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

}  // namespace vorel
