/*
 * Builds a ZIP archive in two phases with libzip. The loop in write() only registers sources and
 * per-entry settings, and zip_close() then reads, compresses, encrypts and writes the data to a
 * ".part" file. Errors from libzip while the archive is open go through failWith(), which discards
 * it and throws.
 */
#include "storage/backup/zip_writer.h"

#include "storage/backup/backup_error.h"
#include "storage/backup/backup_work_root.h"

#include <zip.h>
#include <QFile>
#include <ctime>

namespace vorel {

namespace {

constexpr zip_uint32_t kRegularFile0644 = 0100644u;
constexpr zip_uint32_t kDeflateFastest = 1;

void progressThunk(zip_t*, double done, void* state) { (*static_cast<const ZipWriter::Progress*>(state))(done); }

// The reason is copied out first because libzip's error text belongs to the archive, which
// zip_discard() frees.
[[noreturn]] void failWith(zip_t* archive, const QString& step) {
    const QString reason = QString::fromUtf8(zip_strerror(archive));
    zip_discard(archive);
    throw BackupError::of(BackupError::Kind::Failed, step + QStringLiteral(": ") + reason);
}

}  // namespace

void ZipWriter::write(const QString& archivePath, const std::vector<ZipEntrySource>& entries,
                      const QByteArray& password, const Progress& progress) {
    const QString partPath = archivePath + QStringLiteral(".part");
    QFile::remove(partPath);
    int openError = 0;
    zip_t* archive = zip_open(QFile::encodeName(partPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw BackupError::of(BackupError::Kind::Failed, partPath + QStringLiteral(": ") + reason);
    }
    // libzip keeps its own copy of the password for each entry.
    const QByteArray secret = password + '\0';
    const time_t now = std::time(nullptr);
    for (const ZipEntrySource& entry : entries) {
        // The buffer source borrows the bytes (last argument 0), so `entries` must stay unchanged
        // until zip_close() has read them.
        zip_source_t* source =
            entry.filePath.isEmpty()
                ? zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0)
                : zip_source_file(archive, QFile::encodeName(entry.filePath).constData(), 0, -1);
        if (!source) failWith(archive, entry.name);
        const QByteArray name = entry.name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        // libzip takes over the source only when the add succeeds; after a failure it must be
        // freed here.
        if (index < 0) {
            zip_source_free(source);
            failWith(archive, entry.name);
        }
        const auto at = zip_uint64_t(index);
        // Unix modes sit in the upper 16 bits of the attributes: 0100644 (0x81A4) becomes
        // 0x81A40000.
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateFastest) < 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) < 0 ||
            zip_file_set_mtime(archive, at, now, 0) < 0)
            failWith(archive, entry.name);
        if (!password.isEmpty() && zip_file_set_encryption(archive, at, ZIP_EM_AES_256, secret.constData()) < 0)
            failWith(archive, entry.name);
    }
    // Passing a pointer to the caller's object is enough, since the callback runs inside
    // zip_close() below.
    if (progress)
        zip_register_progress_callback_with_state(archive, 0.005, progressThunk, nullptr,
                                                  const_cast<Progress*>(&progress));
    // An unreadable source file may surface only here; a failed close leaves the archive open, so
    // failWith() can still discard it.
    if (zip_close(archive) < 0) failWith(archive, archivePath);
    BackupWorkRoot::makePrivateFile(partPath);
    // QFile::rename() does not overwrite an existing file.
    QFile::remove(archivePath);
    if (!QFile::rename(partPath, archivePath)) {
        QFile::remove(partPath);
        throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("cannot rename ") + partPath);
    }
}

}  // namespace vorel
