#include "storage/file_copy.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

namespace vorel {

namespace {
constexpr qint64 kCopyChunk = 1024 * 1024;
}  // namespace

QString copyFileWhole(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return source + QStringLiteral(": ") + in.errorString();
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return target + QStringLiteral(": ") + out.errorString();
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), kCopyChunk);
        if (n == 0) break;
        if (n < 0) return source + QStringLiteral(": ") + in.errorString();
        if (out.write(buffer.constData(), n) != n) return target + QStringLiteral(": ") + out.errorString();
    }
    if (!out.commit()) return target + QStringLiteral(": ") + out.errorString();
    return {};
}

}  // namespace vorel
