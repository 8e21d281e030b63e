#include "storage/file_copy.h"

#include <unistd.h>  // copy_file_range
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
    // The kernel copies without the bytes passing through here when the file system allows it.
    const int from = in.handle();
    const int to = out.handle();
    qint64 copied = 0;
    while (from >= 0 && to >= 0) {
        const ssize_t n = copy_file_range(from, nullptr, to, nullptr, size_t(kCopyChunk) * 8, 0);
        if (n == 0) {
            if (!out.commit()) return target + QStringLiteral(": ") + out.errorString();
            return {};
        }
        if (n < 0) break;  // not supported here: copy through a buffer from where it stopped
        copied += n;
    }
    if (!in.seek(copied) || !out.seek(copied)) return target + QStringLiteral(": ") + out.errorString();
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
