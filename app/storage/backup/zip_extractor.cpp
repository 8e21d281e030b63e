/*
 * Opens a ZIP archive, checks the names and types of its entries before unpacking anything, and
 * delivers contents to memory or to files. The constructor runs checkEntries(), which builds the
 * entry list and name lookup the other methods rely on, and keeps the raw directory records that
 * locate AES data. read() and extract() both go through readInto(), which tries readAesInto() for
 * AES entries and otherwise reads through libzip. A sink receives data before the final size,
 * authentication and checksum tests, so its content counts only once readInto() has returned
 * without throwing.
 */
#include "storage/backup/zip_extractor.h"

#include "core/l10n.h"
#include "storage/backup/backup_error.h"
#include "storage/backup/backup_work_root.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <QFile>
#include <QSet>
#include <QStorageInfo>
#include <QtEndian>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace vorel {

namespace {

using Kind = BackupError::Kind;

constexpr qint64 kMaxEntries = 1'000'000;
constexpr qint64 kMaxCentralDirectory = qint64(256) << 20;
// The end record's fixed part. A comment may follow it, whose 16-bit length field limits it to
// kMaxComment bytes.
constexpr qint64 kEocdSize = 22;
constexpr qint64 kMaxComment = 0xFFFF;
constexpr qint64 kChunk = qint64(256) << 10;
// File type bits of a Unix mode, written in octal; checkEntries() finds the mode in the upper half
// of the external attributes.
constexpr zip_uint32_t kTypeMask = 0170000;
constexpr zip_uint32_t kRegular = 0100000;
constexpr zip_uint32_t kDirectory = 0040000;
constexpr zip_uint32_t kDosDirectory = 0x10;

quint16 le16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint64 le64(const char* p) { return qFromLittleEndian<quint64>(p); }

// Keeps an overlong entry name from filling an error message.
QString shown(const QString& name) { return name.left(120); }

BackupError refused(const QString& name, const char* zh, const char* en) {
    return BackupError::of(Kind::RefusedEntry, pickText(zh, en) + QStringLiteral(" ") + shown(name));
}

// Every central-directory record as stored: libzip turns a NUL inside a name into a blank, and
// the authentication check of WinZip AES entries below needs where each entry's data lies.
// nullopt when the directory cannot be located this simply (libzip then decides whether the
// archive opens at all).
std::optional<std::vector<RawEntry>> rawCentralDirectory(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    // The end record must begin within the last 22 + 65,535 = 65,557 bytes, so no more than that
    // is read to find it.
    const qint64 tailSize = std::min(size, kEocdSize + kMaxComment);
    if (tailSize < kEocdSize || !file.seek(size - tailSize)) return std::nullopt;
    const QByteArray tail = file.read(tailSize);
    const qsizetype at = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (at < 0 || tail.size() - at < kEocdSize) return std::nullopt;
    const qint64 eocd = size - tailSize + at;
    quint64 count = le16(tail.constData() + at + 10);
    quint64 cdSize = le32(tail.constData() + at + 12);
    quint64 cdOffset = le32(tail.constData() + at + 16);
    // A field at its maximum means that the real value did not fit and stands in the ZIP64 end
    // record.
    const bool zip64 = count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF;
    if (zip64) {
        // The locator sits right before the end record and points at the ZIP64 end record.
        if (eocd < 20 || !file.seek(eocd - 20)) return std::nullopt;
        const QByteArray locator = file.read(20);
        if (locator.size() != 20 || !locator.startsWith(QByteArrayLiteral("PK\x06\x07"))) return std::nullopt;
        if (!file.seek(qint64(le64(locator.constData() + 8)))) return std::nullopt;
        const QByteArray record = file.read(56);
        if (record.size() != 56 || !record.startsWith(QByteArrayLiteral("PK\x06\x06"))) return std::nullopt;
        count = le64(record.constData() + 32);
        cdSize = le64(record.constData() + 40);
        cdOffset = le64(record.constData() + 48);
    }
    // Checked before the directory is read, since its stated size decides how much memory the read
    // takes. This throws instead of answering nullopt, so libzip does not get to decide.
    if (cdSize > quint64(kMaxCentralDirectory) || count > quint64(kMaxEntries)) throw BackupError::of(Kind::TooLarge);
    // The directory ends where the end records begin; counting back from there also finds it in
    // an archive with bytes in front of it, which shift every offset alike.
    const qint64 start = eocd - (zip64 ? 20 + 56 : 0) - qint64(cdSize);
    if (start < 0 || !file.seek(start)) return std::nullopt;
    // With 100 bytes in front of the archive, a directory recorded at 5,000 is found at 5,100, and
    // the shift of 100 corrects the local header offsets below.
    const qint64 shift = start - qint64(cdOffset);
    const QByteArray cd = file.read(qint64(cdSize));
    if (cd.size() != qsizetype(cdSize)) return std::nullopt;
    std::vector<RawEntry> entries;
    qsizetype pos = 0;
    // 46 bytes is the fixed part of a record; name, extra field and comment follow it with the
    // lengths it states.
    while (pos + 46 <= cd.size() && entries.size() < count) {
        const char* p = cd.constData() + pos;
        if (le32(p) != 0x02014b50) return std::nullopt;
        const qsizetype nameLen = le16(p + 28);
        const qsizetype extraLen = le16(p + 30);
        const qsizetype commentLen = le16(p + 32);
        // Keeps the name copy and the walk through the extra field inside the buffer. A comment
        // that runs past the end stops the loop instead, and the count check after it decides.
        if (pos + 46 + nameLen + extraLen > cd.size()) return std::nullopt;
        RawEntry entry;
        entry.name = QByteArray(p + 46, nameLen);
        entry.crc = le32(p + 16);
        quint64 compSize = le32(p + 20);
        const quint64 uncompSize = le32(p + 24);
        quint64 offset = le32(p + 42);
        // A ZIP64 extra field holds, in order, whichever of the sizes and the offset overflowed.
        for (qsizetype e = pos + 46 + nameLen; e + 4 <= pos + 46 + nameLen + extraLen;) {
            const quint16 id = le16(cd.constData() + e);
            const quint16 len = le16(cd.constData() + e + 2);
            if (id == 0x0001) {
                qsizetype f = e + 4;
                // The uncompressed size is not kept, but its 8 bytes must be stepped over: if it
                // and the offset overflowed, the offset is the second value in the field.
                if (uncompSize == 0xFFFFFFFF && f + 8 <= e + 4 + len) f += 8;
                if (compSize == 0xFFFFFFFF && f + 8 <= e + 4 + len) {
                    compSize = le64(cd.constData() + f);
                    f += 8;
                }
                if (offset == 0xFFFFFFFF && f + 8 <= e + 4 + len) offset = le64(cd.constData() + f);
            }
            e += 4 + len;
        }
        entry.compressedSize = compSize;
        entry.localHeader = qint64(offset) + shift;
        entries.push_back(std::move(entry));
        pos += 46 + nameLen + extraLen + commentLen;
    }
    // Fewer records than promised means the directory was misread, and a partial list could pair
    // records with the wrong libzip entries.
    if (entries.size() != count) return std::nullopt;
    return entries;
}

// The WinZip AES authentication code of an entry, checked from the archive's bytes: PBKDF2 with
// HMAC-SHA1 (1000 rounds) over the password and the entry's salt gives the MAC key, and
// HMAC-SHA1 over the encrypted data must begin with the 10 bytes stored after it.
bool aesAuthenticates(const QString& archivePath, const RawEntry& raw, int keyBytes, const QByteArray& password) {
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(raw.localHeader)) return false;
    const QByteArray header = file.read(30);
    if (header.size() != 30 || le32(header.constData()) != 0x04034b50) return false;
    // The lengths come from the local header because its extra field may differ in size from the
    // one in the central directory.
    const qint64 dataStart = raw.localHeader + 30 + le16(header.constData() + 26) + le16(header.constData() + 28);
    const qint64 saltBytes = keyBytes / 2;
    // The entry's stored size also covers the salt, the 2-byte check value and the 10-byte code.
    // With a 32-byte key, 1,028 stored bytes leave 1028 - 16 - 2 - 10 = 1,000 of data.
    const qint64 cipherBytes = qint64(raw.compressedSize) - saltBytes - 2 - 10;
    if (cipherBytes < 0 || !file.seek(dataStart)) return false;
    const QByteArray salt = file.read(saltBytes);
    file.read(2);  // the password check value
    std::vector<unsigned char> keys(size_t(2 * keyBytes + 2));
    if (salt.size() != saltBytes || PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                                                           reinterpret_cast<const unsigned char*>(salt.constData()),
                                                           int(salt.size()), 1000, int(keys.size()), keys.data()) != 1)
        return false;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    // The authentication key is the second run of keyBytes in the derived bytes; the AES key
    // before it is not needed here, as nothing is decrypted.
    bool ok = ctx && EVP_MAC_init(ctx, keys.data() + keyBytes, size_t(keyBytes), params) == 1;
    for (qint64 left = cipherBytes; ok && left > 0;) {
        const QByteArray chunk = file.read(std::min(left, kChunk));
        // An empty read means that the file ended early, and the entry then fails the check.
        ok = !chunk.isEmpty() &&
             EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(chunk.constData()), size_t(chunk.size())) == 1;
        left -= chunk.size();
    }
    unsigned char code[EVP_MAX_MD_SIZE];
    size_t codeLength = 0;
    ok = ok && EVP_MAC_final(ctx, code, &codeLength, sizeof code) == 1;
    const QByteArray stored = file.read(10);
    ok = ok && stored.size() == 10 && codeLength >= 10 && std::memcmp(code, stored.constData(), 10) == 0;
    // Reached on success and failure alike from here on; both calls accept null.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

// zip_open() returns no archive on failure, so the text is built from the bare code. It is copied
// into a QString before the error object is released.
BackupError openError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return BackupError::of(Kind::Damaged, reason);
}

BackupError readError(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    // Password trouble keeps kinds of its own, so that a caller can tell it from a damaged
    // archive.
    switch (code) {
    case ZIP_ER_NOPASSWD:
        return BackupError::of(Kind::PasswordNeeded);
    case ZIP_ER_WRONGPASSWD:
        return BackupError::of(Kind::WrongPassword);
    default:
        return BackupError::of(Kind::Damaged, reason);
    }
}

}  // namespace

ZipExtractor::ZipExtractor(const QString& archivePath, const QByteArray& password) : m_path(archivePath) {
    // extract() measures its expansion limit against this size.
    m_archiveSize = QFile(archivePath).size();
    int code = 0;
    m_archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!m_archive) {
        // Trouble opening or reading the file is reported as a failure, not as damage to the
        // archive.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_NOENT || code == ZIP_ER_READ)
            throw BackupError::of(Kind::Failed, QStringLiteral("cannot read ") + archivePath);
        throw openError(code);
    }
    // With an empty password nothing is set, and reading an encrypted entry later reports that a
    // password is needed. The copy in m_password serves the AES code here, which does not go
    // through libzip.
    if (!password.isEmpty()) {
        m_password = password;
        const QByteArray secret = password + '\0';
        zip_set_default_password(m_archive, secret.constData());
    }
    try {
        checkEntries();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the archive is released here.
        zip_discard(m_archive);
        m_archive = nullptr;
        throw;
    }
}

ZipExtractor::~ZipExtractor() {
    if (m_archive) zip_discard(m_archive);
}

// One refused entry refuses the archive. Names are reduced to a plain relative form, and the files
// and folders seen so far are tracked so that no two entries claim the same path in conflicting
// ways.
void ZipExtractor::checkEntries() {
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    if (count < 0) throw BackupError::of(Kind::Damaged);
    if (count > kMaxEntries) throw BackupError::of(Kind::TooLarge);
    m_raw = rawCentralDirectory(m_path);
    const auto& raw = m_raw;
    QSet<QString> files;
    QSet<QString> folders;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME))
            throw BackupError::of(Kind::Damaged, QString::fromUtf8(zip_strerror(m_archive)));
        const QString rawName = QString::fromUtf8(st.name);
        // Both lists follow the directory's order, so record i belongs to libzip's entry i.
        if (raw && size_t(i) < raw->size() && (*raw)[size_t(i)].name.contains('\0'))
            throw refused(rawName, "条目名称含有空字符:", "An entry name holds a NUL character:");
        if (rawName.isEmpty()) throw refused(rawName, "条目名称为空", "An entry has no name");
        if (rawName.startsWith(QLatin1Char('/'))) throw refused(rawName, "绝对路径条目:", "An absolute entry name:");
        // The checks below split at "/" alone, so a name such as "..\x" would pass them as a
        // single harmless-looking part.
        if (rawName.contains(QLatin1Char('\\')))
            throw refused(rawName, "条目名称含有反斜杠:", "An entry name holds a backslash:");

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes);
        // A trailing slash marks a folder; the attributes below can also mark one whose name lacks
        // it.
        bool isDir = rawName.endsWith(QLatin1Char('/'));
        if (system == ZIP_OPSYS_UNIX) {
            // The mode sits in the upper 16 bits: for 0100644 the mask leaves 0100000, a regular
            // file. Type 0 means that none was recorded, and then the name decides. 0120000 is a
            // symbolic link.
            const zip_uint32_t type = (attributes >> 16) & kTypeMask;
            if (type == 0120000) throw refused(rawName, "链接条目:", "A link entry:");
            if (type != 0 && type != kRegular && type != kDirectory)
                throw refused(rawName, "不是普通文件的条目:", "An entry that is not a plain file:");
            if (type == kDirectory) isDir = true;
        } else if (system == ZIP_OPSYS_DOS && (attributes & kDosDirectory)) {
            isDir = true;
        }

        QStringList parts;
        const QStringList split = rawName.split(QLatin1Char('/'));
        for (qsizetype p = 0; p < split.size(); ++p) {
            const QString& part = split[p];
            // Dropping "." makes "./a" and "a" the same name, so the duplicate check sees them as
            // one.
            if (part == QLatin1String(".")) continue;
            // Such a part could lead out of the folder the archive is unpacked into.
            if (part == QLatin1String(".."))
                throw refused(rawName, "条目路径含有 \"..\":", "An entry name holds \"..\":");
            if (part.isEmpty()) {
                if (p == split.size() - 1) continue;  // the trailing "/" of a folder
                throw refused(rawName, "条目路径含有空的部分:", "An entry name has an empty part:");
            }
            parts << part;
        }
        if (parts.isEmpty()) {
            if (isDir) continue;  // "./": the archive's root itself
            throw refused(rawName, "条目名称无效:", "An invalid entry name:");
        }
        const QString name = parts.join(QLatin1Char('/'));
        // A folder entry may follow the files inside it: "a/" after "a/b" is accepted, since "a"
        // is known as an implied folder but not yet as an entry. A file "a" after "a/b" is
        // refused.
        if (m_byName.contains(name) || files.contains(name) || (!isDir && folders.contains(name)))
            throw refused(name, "重复的条目:", "An entry given twice:");
        QString prefix;
        // Walks the parents, for "a/b/c" first "a" and then "a/b". If one was given as a file, the
        // entry could not be created beneath it; otherwise it is recorded as a folder.
        for (qsizetype p = 0; p + 1 < parts.size(); ++p) {
            prefix += (p ? QStringLiteral("/") : QString()) + parts[p];
            if (files.contains(prefix)) throw refused(name, "条目与文件同名:", "An entry under a file's name:");
            folders.insert(prefix);
        }
        if (isDir)
            folders.insert(name);
        else
            files.insert(name);

        Entry entry;
        entry.name = name;
        entry.isDir = isDir;
        // An unknown size becomes 0, so reading such an entry fails as soon as it yields content.
        entry.size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (entry.encrypted) {
            if (st.encryption_method == ZIP_EM_AES_128) entry.aesKeyBytes = 16;
            if (st.encryption_method == ZIP_EM_AES_192) entry.aesKeyBytes = 24;
            if (st.encryption_method == ZIP_EM_AES_256) entry.aesKeyBytes = 32;
        }
        // libzip's number is kept apart from the list position because root entries are skipped:
        // if entry 0 is "./", entry 1 stands at position 0.
        entry.index = index;
        // The position is taken before the entry is appended, so it is the one the entry is about
        // to get.
        m_byName.insert(name, m_entries.size());
        m_entries.push_back(entry);
    }
}

// Looks names up in their reduced form: an entry stored as "./a/b" is found as "a/b". Null when
// there is none.
const ZipExtractor::Entry* ZipExtractor::find(const QString& name) const {
    const auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? nullptr : &m_entries[*it];
}

// Does not return. Password errors pass through unchanged, while damage gets the entry's name
// added, as libzip's text does not include it.
void ZipExtractor::failOpen(const Entry& entry) {
    zip_error_t* error = zip_get_error(m_archive);
    BackupError failure = readError(error);
    if (failure.kind() == Kind::Damaged)
        failure = BackupError::of(
            Kind::Damaged, shown(entry.name) + QStringLiteral(": ") + QString::fromUtf8(zip_error_strerror(error)));
    // The text has been copied by now; clearing keeps this error from being taken for that of a
    // later call.
    zip_error_clear(m_archive);
    throw failure;
}

bool ZipExtractor::isAe2Crc(const Entry& entry, zip_error_t* error) const {
    // Entries in the AE-2 form carry no checksum (its field is 0); this libzip checks it all the
    // same once an entry is 20 bytes or more, and reports the mismatch as a checksum error. All
    // the content has been read by then, so the authentication code decides, checked here.
    if (zip_error_code_zip(error) != ZIP_ER_CRC || entry.aesKeyBytes == 0 || !m_raw) return false;
    if (entry.index >= m_raw->size()) return false;
    const RawEntry& raw = (*m_raw)[entry.index];
    // A stored checksum other than 0 is a real one, so its mismatch stands. The code is computed
    // over the encrypted bytes in a separate pass through the archive file.
    return raw.crc == 0 && aesAuthenticates(m_path, raw, entry.aesKeyBytes, m_password);
}

namespace {

// An archive's bytes read in order from a place on, a buffer at a time.
class ArchiveBytes {
public:
    ArchiveBytes(const QString& path, qint64 at) : m_file(path) {
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(at))
            throw BackupError::of(Kind::Failed, QStringLiteral("cannot read ") + path);
    }
    // Exactly `n` bytes into `to`; a shorter archive is damaged.
    void read(char* to, qint64 n, const QString& entry) {
        // A file read comes up short only at the end of the file or on an error, and both are
        // reported as a truncated entry.
        if (m_file.read(to, n) != n)
            throw BackupError::of(Kind::Damaged, shown(entry) + pickText(" 的内容被截断", " is shorter than its header says"));
    }

private:
    QFile m_file;
};

// What the local header of a WinZip AES entry says: where its data starts, the AE version and the
// compression method under the encryption. Nothing when the header is not of that form.
struct AesHeader {
    // Position of the salt, which comes ahead of the check value and the encrypted bytes.
    qint64 dataStart = 0;
    int version = 0;
    int method = 0;
    int keyBytes = 0;
};

std::optional<AesHeader> aesHeaderOf(const QString& path, const RawEntry& raw) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(raw.localHeader)) return std::nullopt;
    const QByteArray header = file.read(30);
    // Method 99 marks WinZip AES; the compression actually used is in the extra field read below.
    if (header.size() != 30 || le32(header.constData()) != 0x04034b50 || le16(header.constData() + 8) != 99)
        return std::nullopt;
    // The name is skipped and not compared, as the entry was already identified by its directory
    // record.
    const qint64 nameLength = le16(header.constData() + 26);
    const qint64 extraLength = le16(header.constData() + 28);
    if (!file.seek(raw.localHeader + 30 + nameLength)) return std::nullopt;
    const QByteArray extra = file.read(extraLength);
    if (extra.size() != extraLength) return std::nullopt;
    for (qsizetype e = 0; e + 4 <= extra.size();) {
        const quint16 id = le16(extra.constData() + e);
        const quint16 length = le16(extra.constData() + e + 2);
        // The field holds at least 7 bytes: the version in 2, the letters "AE", the strength in 1
        // and the real method in 2.
        if (id == 0x9901 && length >= 7 && e + 4 + length <= extra.size()) {
            const char* field = extra.constData() + e + 4;
            const int strength = static_cast<unsigned char>(field[4]);
            if (field[2] != 'A' || field[3] != 'E' || strength < 1 || strength > 3) return std::nullopt;
            // Strength 1, 2 or 3 gives a key of 16, 24 or 32 bytes.
            return AesHeader{raw.localHeader + 30 + nameLength + extraLength, le16(field), le16(field + 5),
                             8 * (strength + 1)};
        }
        e += 4 + length;
    }
    return std::nullopt;
}

constexpr qint64 kAesBuffer = qint64(1) << 20;

// Entries of this many encrypted bytes or more are decrypted ahead on a thread of their own.
constexpr qint64 kDecryptAheadFrom = qint64(4) << 20;

// An entry's encrypted data read, authenticated and decrypted a part at a time; for a large entry
// on a thread of its own, a part ahead of the one being inflated: for a database of text the two
// take about as long, and side by side the entry unpacks in the time of the longer.
class DecryptedParts {
public:
    DecryptedParts(ArchiveBytes& bytes, WinZipAes& aes, qint64 total, const QString& entry)
        : m_bytes(bytes), m_aes(aes), m_left(total), m_entry(entry) {
        // A small entry gets buffers of its own size. They are sized before the thread starts,
        // because it writes into them.
        for (QByteArray& part : m_parts) part.resize(std::min(total, kAesBuffer));
        // From here on the thread alone uses the byte source, the cipher and m_left until it is
        // joined.
        if (total >= kDecryptAheadFrom) m_thread = std::thread([this] { run(); });
    }
    // Also runs when the reader throws halfway. The worker may be waiting for a free buffer that
    // nobody will hand back, so it is told to stop and woken; a part in progress is finished
    // first. Destroying a thread that was not joined would end the program.
    ~DecryptedParts() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    DecryptedParts(const DecryptedParts&) = delete;
    DecryptedParts& operator=(const DecryptedParts&) = delete;

    // The next part (empty after the last); the part handed out before may be filled again now.
    qint64 next(const char** data) {
        // Whether a thread was started tells the two modes apart, and without one no locking is
        // needed.
        if (!m_thread.joinable()) {
            // A small entry: read where it is asked for.
            const qint64 n = std::min(m_left, qint64(m_parts[0].size()));
            if (n <= 0) return 0;
            m_bytes.read(m_parts[0].data(), n, m_entry);
            m_aes.decrypt(m_parts[0].data(), n);
            m_left -= n;
            *data = m_parts[0].constData();
            return n;
        }
        std::unique_lock lock(m_mutex);
        // Asking for the next part hands the previous one back, so the pointer given out before
        // must no longer be used.
        if (m_taken >= 0) {
            m_ready[m_taken] = false;
            m_taken = -1;
            m_wake.notify_all();
        }
        m_wake.wait(lock, [this] { return m_ready[m_next] || m_failure || m_done; });
        // A failure goes ahead of a part that is ready. It is thrown here, on the caller's thread.
        if (m_failure) std::rethrow_exception(m_failure);
        // The wait ended without a part in this slot, so the worker is done. Parts still ready are
        // handed out before this point is reached.
        if (!m_ready[m_next]) return 0;
        m_taken = m_next;
        // Alternates 0, 1, 0 in step with the worker's slot, which keeps the parts in order.
        m_next = 1 - m_next;
        *data = m_parts[m_taken].constData();
        return m_lengths[m_taken];
    }

private:
    // Fills the two buffers in turn. Reading and decrypting happen outside the lock, which is
    // sound because a slot that is not ready belongs to the worker and a ready one to the reader.
    void run() {
        try {
            for (int slot = 0; m_left > 0; slot = 1 - slot) {
                {
                    std::unique_lock lock(m_mutex);
                    // Waits until the reader has handed this buffer back, so the worker gets no
                    // further ahead than the two buffers allow.
                    m_wake.wait(lock, [&] { return !m_ready[slot] || m_stopping; });
                    if (m_stopping) return;
                }
                const qint64 n = std::min(m_left, qint64(m_parts[slot].size()));
                m_bytes.read(m_parts[slot].data(), n, m_entry);
                m_aes.decrypt(m_parts[slot].data(), n);
                m_left -= n;
                std::lock_guard lock(m_mutex);
                // Length and flag change under one lock, so the reader does not see a ready slot
                // with an old length.
                m_lengths[slot] = n;
                m_ready[slot] = true;
                m_wake.notify_all();
            }
            std::lock_guard lock(m_mutex);
            m_done = true;
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept for
            // next() to rethrow.
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        m_wake.notify_all();
    }

    // Borrowed, so both must outlive this object. The caller may use them again once it is
    // destroyed, as readAesInto() does to read the stored code.
    ArchiveBytes& m_bytes;
    WinZipAes& m_aes;
    qint64 m_left;
    const QString m_entry;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QByteArray m_parts[2];
    qint64 m_lengths[2] = {0, 0};
    // True from the moment a part is decrypted until the reader hands it back.
    bool m_ready[2] = {false, false};
    int m_next = 0;
    // The slot the reader is holding, or -1 for none.
    int m_taken = -1;
    bool m_done = false;
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

}  // namespace

// Answers false, before the sink has received anything, when the entry has to go through libzip.
// Past those first checks it either delivers the whole entry and answers true or throws, so
// content is not delivered twice.
bool ZipExtractor::readAesInto(const Entry& entry, const std::function<void(const char*, qint64)>& sink, qint64 cap) {
    if (!m_raw || entry.index >= m_raw->size()) return false;
    const RawEntry& raw = (*m_raw)[entry.index];
    const std::optional<AesHeader> header = aesHeaderOf(m_path, raw);
    // Stored and deflated entries are read here; any other method goes through libzip.
    if (!header || header->keyBytes != entry.aesKeyBytes || (header->method != 0 && header->method != 8)) return false;
    if (m_password.isEmpty()) throw BackupError::of(Kind::PasswordNeeded);
    const qint64 saltBytes = header->keyBytes / 2;
    const qint64 cipherBytes = qint64(raw.compressedSize) - saltBytes - 2 - WinZipAes::kCodeBytes;
    if (cipherBytes < 0)
        throw BackupError::of(Kind::Damaged, shown(entry.name) + pickText(" 的内容被截断", " is shorter than its header says"));
    ArchiveBytes bytes(m_path, header->dataStart);
    QByteArray salt(saltBytes, Qt::Uninitialized);
    char verifier[2];
    bytes.read(salt.data(), saltBytes, entry.name);
    bytes.read(verifier, 2, entry.name);
    // Derivation is slow by design, so keys are kept by salt, and reading an entry again reuses
    // them. The password is the same for the whole object, and salts for different key lengths
    // differ in length, so a salt cannot bring up keys of the wrong size.
    auto known = m_keys.find(salt);
    if (known == m_keys.end()) known = m_keys.emplace(salt, WinZipAes::deriveKeys(m_password, salt, header->keyBytes)).first;
    // With two bytes, about one wrong password in 65,536 gets past this; the authentication code
    // at the end is the real test.
    if (std::memcmp(known->second.verifier.data(), verifier, 2) != 0) throw BackupError::of(Kind::WrongPassword);
    WinZipAes aes(known->second);

    const auto damaged = [&entry](const char* zh, const char* en) {
        return BackupError::of(Kind::Damaged, shown(entry.name) + pickText(zh, en));
    };
    // AE-2 entries carry no checksum; AE-1 entries (and any that carries one) are checked.
    const bool checksum = header->version == 1 || raw.crc != 0;
    uLong crc = crc32(0, nullptr, 0);
    qint64 total = 0;
    // Both limits are tested before the sink is called, so it does not receive bytes beyond the
    // declared size or the cap.
    const auto deliver = [&](const char* data, qint64 n) {
        total += n;
        if (total > entry.size) throw damaged(" 的内容比其头部声明的更长", " holds more than its header says");
        if (total > cap) throw BackupError::of(Kind::TooLarge, shown(entry.name));
        if (checksum) crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
        sink(data, n);
    };
    z_stream inflater{};
    const bool deflated = header->method == 8;
    // Negative window bits select raw deflate data, since ZIP entries have no zlib header.
    if (deflated && inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
        throw BackupError::of(Kind::Failed, QStringLiteral("inflate"));
    // Releases the inflater on every way out, including the throws below. A null pointer makes it
    // do nothing for a stored entry.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> inflaterEnd(deflated ? &inflater : nullptr, inflateEnd);
    QByteArray out(deflated ? kChunk : 0, Qt::Uninitialized);
    // A stored entry has no end mark of its own, so it starts as ended and the draining loop below
    // is skipped.
    bool ended = !deflated;
    {
        // The parts are decrypted ahead until the stream's end; the thread ends with this scope.
        DecryptedParts parts(bytes, aes, cipherBytes, entry.name);
        const char* in = nullptr;
        // Runs until the parts are used up, so that all encrypted bytes enter the authentication
        // code.
        for (qint64 n; (n = parts.next(&in)) > 0;) {
            if (!deflated) {
                deliver(in, n);
                continue;
            }
            // The stream ended exactly at the end of an earlier part, yet another part has come.
            if (ended) throw damaged(" 的压缩数据之后还有内容", " holds data after its compressed stream");
            inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            inflater.avail_in = uInt(n);
            // One part can inflate to much more than the output buffer holds, so it is drained in
            // passes of up to kChunk bytes.
            while (inflater.avail_in > 0 && !ended) {
                inflater.next_out = reinterpret_cast<Bytef*>(out.data());
                inflater.avail_out = uInt(out.size());
                const int rc = inflate(&inflater, Z_NO_FLUSH);
                // Z_BUF_ERROR says just that this call could make no progress, which is no damage
                // in itself; a stream that is cut short is caught after the loop.
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    throw damaged(" 的压缩数据无法解开", " holds compressed data that does not inflate");
                deliver(out.constData(), out.size() - qint64(inflater.avail_out));
                ended = rc == Z_STREAM_END;
            }
            // The stream ended inside this part with input left over.
            if (ended && inflater.avail_in > 0) throw damaged(" 的压缩数据之后还有内容", " holds data after its compressed stream");
        }
    }
    // A deflated stream may still hold output after its last input.
    while (deflated && !ended) {
        // The input is used up here, but output may still be pending, as when the last pass filled
        // the buffer to its end.
        inflater.next_out = reinterpret_cast<Bytef*>(out.data());
        inflater.avail_out = uInt(out.size());
        const int rc = inflate(&inflater, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw damaged(" 的压缩数据无法解开", " holds compressed data that does not inflate");
        const qint64 made = out.size() - qint64(inflater.avail_out);
        deliver(out.constData(), made);
        ended = rc == Z_STREAM_END;
        // No end mark, no input and no output: the stream was cut off. Without this test the loop
        // would not end.
        if (!ended && made == 0) throw damaged(" 的内容被截断", " is shorter than its header says");
    }
    char code[WinZipAes::kCodeBytes];
    // The decrypting thread has ended with the scope above, so the source can be read directly
    // again; it now stands right behind the encrypted data.
    bytes.read(code, WinZipAes::kCodeBytes, entry.name);
    if (!aes.authenticates(code)) throw damaged(" 的认证码不符（内容被改动）", " fails its authentication code (it was changed)");
    // deliver() has already refused an excess, so a difference here means too little.
    if (total != entry.size) throw damaged(" 的内容被截断", " is shorter than its header says");
    if (checksum && crc != raw.crc) throw damaged(" 的校验和不符", " fails its checksum");
    return true;
}

// Passes the content to the sink in order and in pieces, and throws unless exactly the declared
// size arrives.
void ZipExtractor::readInto(const Entry& entry, const std::function<void(const char*, qint64)>& sink, qint64 cap) {
    if (entry.aesKeyBytes > 0 && readAesInto(entry, sink, cap)) return;
    zip_file_t* file = zip_fopen_index(m_archive, entry.index, 0);
    if (!file) failOpen(entry);
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
        // Accepted only once the declared size has been delivered and the entry's own code
        // matches; any other read error is thrown below.
        if (n < 0 && total == entry.size && isAe2Crc(entry, zip_file_get_error(file))) break;
        if (n < 0) {
            BackupError failure = readError(zip_file_get_error(file));
            if (failure.kind() == Kind::Damaged)
                failure = BackupError::of(Kind::Damaged, shown(entry.name) + QStringLiteral(": ") +
                                                             QString::fromUtf8(zip_file_strerror(file)));
            throw failure;
        }
        if (n == 0) break;
        total += n;
        if (total > entry.size)
            throw BackupError::of(Kind::Damaged, shown(entry.name) + pickText(" 的内容比其头部声明的更长",
                                                                              " holds more than its header says"));
        // The size test comes first, so an entry that exceeds both limits is reported as damaged
        // and not as too large.
        if (total > cap) throw BackupError::of(Kind::TooLarge, shown(entry.name));
        sink(buffer.constData(), n);
    }
    if (total != entry.size)
        throw BackupError::of(Kind::Damaged,
                              shown(entry.name) + pickText(" 的内容被截断", " is shorter than its header says"));
}

QByteArray ZipExtractor::read(const QString& name, qint64 maxBytes) {
    const Entry* entry = find(name);
    // A missing name and a folder are treated alike, as damage.
    if (!entry || entry->isDir) throw BackupError::of(Kind::Damaged, name);
    QByteArray out;
    // An entry larger than maxBytes throws; the result is not cut short.
    readInto(
        *entry, [&out](const char* data, qint64 n) { out.append(data, n); }, maxBytes);
    return out;
}

// Unpacks in the archive's order. When an entry fails, the files written before it and its own
// partial file stay in place, so the caller has to deal with the target folder.
void ZipExtractor::extract(const QString& target, const std::function<bool(const Entry&)>& wanted,
                           const ExtractLimits& limits) {
    qint64 totalCap = limits.maxTotalBytes.value_or(-1);
    // An absent or negative limit means the free space less the reserve, and 0 when the reserve is
    // larger than what is free.
    if (totalCap < 0) totalCap = std::max<qint64>(0, QStorageInfo(target).bytesAvailable() - limits.reserveBytes);
    // The floor matters for small archives: with a 1 MiB archive, a ratio of 100 and a floor of
    // 200 MiB, the cap is 200 MiB and not 100.
    const qint64 ratioCap = std::max<qint64>(limits.ratioFloorBytes, qint64(double(m_archiveSize) * limits.maxRatio));
    qint64 written = 0;
    // Remembers the folders already handled, so that many files in one folder do not repeat the
    // work.
    QSet<QString> made;
    auto makeFolders = [&](const QString& relative) {
        if (relative.isEmpty() || made.contains(relative)) return;
        BackupWorkRoot::makePrivateDirs(target, relative);
        made.insert(relative);
    };
    for (const Entry& entry : m_entries) {
        // An empty filter takes everything.
        if (wanted && !wanted(entry)) continue;
        if (entry.isDir) {
            makeFolders(entry.name);
            continue;
        }
        const int slash = entry.name.lastIndexOf(QLatin1Char('/'));
        // Creates the parents even when the archive has no entries for them: "a/b/c.txt" asks for
        // "a/b".
        if (slash > 0) makeFolders(entry.name.left(slash));
        const QString path = target + QLatin1Char('/') + entry.name;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw BackupError::of(Kind::Failed, path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
        const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        readInto(
            entry,
            [&](const char* data, qint64 n) {
                // Counts across all entries and is tested before the bytes reach the disk. It goes
                // by the bytes actually unpacked, not by the sizes the archive declares.
                written += n;
                if (written > totalCap || written > ratioCap)
                    throw BackupError::of(Kind::TooLarge, pickText("解压内容超出上限", "more unpacked than allowed"));
                qint64 done = 0;
                // write() may take fewer bytes than offered, so it is called until the piece is
                // out, and a call interrupted by a signal is simply repeated.
                while (done < n) {
                    const ssize_t w = ::write(fd, data + done, size_t(n - done));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        throw BackupError::of(Kind::Failed,
                                              path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
                    }
                    done += w;
                }
            },
            std::numeric_limits<qint64>::max());
    }
}

}  // namespace vorel
