#pragma once

#include "platform/vorel_export.h"

#include "storage/backup/winzip_aes.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

struct zip;
struct zip_error;

namespace vorel {

// A central-directory record as stored in the archive.
struct RawEntry {
    QByteArray name;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    qint64 localHeader = 0;
};

// How much an archive may unpack to. Bytes are counted as they are decompressed, whatever the
// entries' headers claim.
struct ExtractLimits {
    // Space left free on the target's volume; the total cap is the free space less this.
    qint64 reserveBytes = qint64(1) << 30;
    // A fixed total cap instead of the free-space rule (tests, tools).
    std::optional<qint64> maxTotalBytes;
    // Unpacked bytes per byte of archive beyond which the archive counts as a decompression bomb,
    // once more than `ratioFloorBytes` have been unpacked.
    double maxRatio = 200.0;
    qint64 ratioFloorBytes = qint64(64) << 20;
};

// Reads a ZIP archive from outside (plain or WinZip AES / traditional encryption). Opening it
// checks every entry name before anything is written: an absolute name, a ".." part, a "\", a NUL,
// an empty part, a link, a device or pipe, or a name given twice (or as a file and a folder) refuses
// the whole archive. Names lose "./" parts ("./chats/a.json" is "chats/a.json"). Every failure is a
// BackupError of its kind.
class VOREL_EXPORT ZipExtractor final {
public:
    struct Entry {
        QString name;  // normalised, relative, "/"-separated, without a trailing "/"
        bool isDir = false;
        qint64 size = 0;  // as the header claims
        bool encrypted = false;
        int aesKeyBytes = 0;  // 16, 24 or 32 for WinZip AES entries
        quint64 index = 0;
    };

    // `password` as bytes (UTF-8); empty: none.
    ZipExtractor(const QString& archivePath, const QByteArray& password);
    ~ZipExtractor();
    ZipExtractor(const ZipExtractor&) = delete;
    ZipExtractor& operator=(const ZipExtractor&) = delete;

    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] const Entry* find(const QString& name) const;
    [[nodiscard]] qint64 archiveSize() const { return m_archiveSize; }

    // One file entry whole, at most `maxBytes`.
    [[nodiscard]] QByteArray read(const QString& name, qint64 maxBytes);
    // Writes the wanted entries under `target` (an existing private folder): folders 0700, files
    // 0600, each file streamed. Stops at the first failure, leaving what it wrote for the caller
    // to delete with the folder.
    void extract(const QString& target, const std::function<bool(const Entry&)>& wanted, const ExtractLimits& limits);

private:
    void checkEntries();
    void readInto(const Entry& entry, const std::function<void(const char*, qint64)>& sink, qint64 cap);
    // A WinZip AES entry stored or deflated, read from the archive's bytes; false (nothing read)
    // for what it leaves to libzip.
    bool readAesInto(const Entry& entry, const std::function<void(const char*, qint64)>& sink, qint64 cap);
    [[noreturn]] void failOpen(const Entry& entry);
    [[nodiscard]] bool isAe2Crc(const Entry& entry, zip_error* error) const;

    QString m_path;
    QByteArray m_password;
    zip* m_archive = nullptr;
    std::optional<std::vector<RawEntry>> m_raw;
    // The keys of each salt met: deriving them (PBKDF2) costs more than decrypting a small entry.
    std::map<QByteArray, WinZipAes::Keys> m_keys;
    qint64 m_archiveSize = 0;
    std::vector<Entry> m_entries;
    QHash<QString, size_t> m_byName;
};

}  // namespace vorel
