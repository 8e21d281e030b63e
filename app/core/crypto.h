#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

struct evp_md_ctx_st;

// Digests, message authentication, key derivation, authenticated encryption and random bytes for
// the features that need them (cloud sync, backups, the speech cache). Every function is pure and
// thread-safe; none of them logs, so key material never reaches a log line from here.
namespace vorel::crypto {

// Called once at the start of the process, before any other use of OpenSSL (ours, libzip's or Qt's
// network layer). OpenSSL otherwise frees every thread's own state from an exit handler, assuming
// all threads have ended; a pooled thread that used it may still be ending then (QThread::wait
// returns before a thread's own storage is released), and both free the same block. Without the
// handler each thread frees its own state and the rest goes with the process.
VOREL_EXPORT void initLibrary();

[[nodiscard]] VOREL_EXPORT QByteArray sha1(QByteArrayView data);
[[nodiscard]] VOREL_EXPORT QByteArray sha256(QByteArrayView data);
[[nodiscard]] VOREL_EXPORT QByteArray md5(QByteArrayView data);
[[nodiscard]] VOREL_EXPORT QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// A digest of data handed over piece by piece, for inputs too large to hold at once (a picture or a
// video file). Not copyable; one instance per input.
class VOREL_EXPORT IncrementalDigest {
public:
    enum class Algorithm { Sha256, Md5 };
    explicit IncrementalDigest(Algorithm algorithm);
    ~IncrementalDigest();
    IncrementalDigest(const IncrementalDigest&) = delete;
    IncrementalDigest& operator=(const IncrementalDigest&) = delete;

    // False when the digest cannot take the data; result() is then empty.
    bool addData(QByteArrayView data);
    // The digest of everything added (raw bytes), empty after a failure. Ends the digest: later
    // calls answer empty.
    [[nodiscard]] QByteArray result();

private:
    evp_md_ctx_st* m_ctx = nullptr;
    bool m_failed = false;
};

// PBKDF2 with HMAC-SHA-256. Empty when the parameters are unusable (no iterations, no length).
[[nodiscard]] VOREL_EXPORT QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations,
                                                       int keyLength);

// `count` bytes from the operating system's cryptographic random source. Throws std::runtime_error
// when the source fails: weak bytes are never handed out instead.
[[nodiscard]] VOREL_EXPORT QByteArray randomBytes(int count);

constexpr int kAes256KeySize = 32;
constexpr int kGcmTagSize = 16;

// AES-256 in Galois/Counter Mode with a 128-bit tag. `seal` returns the ciphertext (as long as the
// plaintext) followed by the tag. `open` takes that form back and answers nullopt, with the reason
// in `error`, when the key is not 32 bytes, the nonce is empty, the input is shorter than the tag
// or the tag does not match; it never reads past what it was given.
[[nodiscard]] VOREL_EXPORT std::optional<QByteArray> aes256GcmSeal(QByteArrayView key, QByteArrayView nonce,
                                                                   QByteArrayView plaintext, QByteArrayView aad = {},
                                                                   QString* error = nullptr);
[[nodiscard]] VOREL_EXPORT std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce,
                                                                   QByteArrayView sealed, QByteArrayView aad = {},
                                                                   QString* error = nullptr);

}  // namespace vorel::crypto
