/*
 * Wraps OpenSSL for digests, HMAC, key derivation, random bytes and AES-256-GCM. The one-shot
 * digests share one helper, and sealing and opening share one context set-up, so both directions
 * install key, nonce and associated data alike. Failures come back as an empty array, false or
 * nullopt, except in randomBytes, which throws.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace vorel::crypto {

namespace {

// OpenSSL reads a null pointer with a zero length as "no value" in places (a null HMAC key means
// "keep the previous key"), so empty inputs point at a real, empty buffer.
const unsigned char kEmpty[1] = {0};
const unsigned char* bytes(QByteArrayView v) {
    return v.isEmpty() ? kEmpty : reinterpret_cast<const unsigned char*>(v.data());
}
// Leaves room for the tag, so that input plus 16 bytes still fits the int lengths OpenSSL takes:
// the largest accepted size is 2147483647 - 16 = 2147483631.
bool fitsInt(QByteArrayView v) { return v.size() <= std::numeric_limits<int>::max() - kGcmTagSize; }

// Allocates the largest digest size, 64 bytes, then shrinks to what was written: 20 for SHA-1, 32
// for SHA-256, 16 for MD5. The result is raw bytes, not hex. Empty input still has a digest, so an
// empty return means failure.
QByteArray digest(const EVP_MD* md, QByteArrayView data) {
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(bytes(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &len, md, nullptr) !=
        1)
        return {};
    out.resize(int(len));
    return out;
}

// Lets unique_ptr free the context on each early return below.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns nullopt so that a caller can record the reason and leave in one statement. The error
// text is written only here, so on success it keeps its former content.
std::optional<QByteArray> fail(QString* error, const char* reason) {
    if (error) *error = QString::fromLatin1(reason);
    return std::nullopt;
}

// Shared set-up of both directions: AES-256-GCM with the nonce length given, key and nonce
// installed, associated data fed.
CipherCtx gcmContext(bool encrypt, QByteArrayView key, QByteArrayView nonce, QByteArrayView aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return {};
    const int enc = encrypt ? 1 : 0;
    // Only the cipher is chosen in this call. Key and nonce must wait, because the nonce length
    // has to be set first.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1) return {};
    // GCM assumes a 12-byte nonce by default. Without this step a 16-byte nonce would be read only
    // in part, and an 8-byte one read past its end.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1) return {};
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), enc) != 1) return {};
    int ignored = 0;
    // A null output pointer tells OpenSSL that these bytes are associated data: authenticated but
    // not encrypted. They must go in before the text itself.
    if (!aad.isEmpty() && EVP_CipherUpdate(ctx.get(), nullptr, &ignored, bytes(aad), int(aad.size())) != 1) return {};
    return ctx;
}

}  // namespace

void initLibrary() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

QByteArray sha1(QByteArrayView data) { return digest(EVP_sha1(), data); }
QByteArray sha256(QByteArrayView data) { return digest(EVP_sha256(), data); }
QByteArray md5(QByteArrayView data) { return digest(EVP_md5(), data); }

IncrementalDigest::IncrementalDigest(Algorithm algorithm) : m_ctx(EVP_MD_CTX_new()) {
    const EVP_MD* md = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    // A failed allocation or start is remembered instead of thrown, so the object stays usable and
    // answers false or empty.
    m_failed = !m_ctx || EVP_DigestInit_ex(m_ctx, md, nullptr) != 1;
}

IncrementalDigest::~IncrementalDigest() { EVP_MD_CTX_free(m_ctx); }

bool IncrementalDigest::addData(QByteArrayView data) {
    if (m_failed || !m_ctx) return false;
    // An empty piece is skipped and counts as success. One failed update spoils the digest for
    // good, since the missing piece cannot be made up later.
    if (!data.isEmpty() && EVP_DigestUpdate(m_ctx, data.data(), size_t(data.size())) != 1) m_failed = true;
    return !m_failed;
}

QByteArray IncrementalDigest::result() {
    if (m_failed || !m_ctx) return {};
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int len = 0;
    const bool done = EVP_DigestFinal_ex(m_ctx, reinterpret_cast<unsigned char*>(out.data()), &len) == 1;
    m_failed = true;  // a finished context takes nothing more
    if (!done) return {};
    out.resize(int(len));
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int len = 0;
    // HMAC returns null on failure. An empty key is passed as a non-null pointer through bytes, so
    // it counts as a real key of length 0.
    if (!HMAC(EVP_sha256(), bytes(key), int(key.size()), bytes(data), size_t(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &len))
        return {};
    out.resize(int(len));
    return out;
}

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, int keyLength) {
    if (iterations < 1 || keyLength < 1) return {};
    QByteArray out(keyLength, Qt::Uninitialized);
    // Fills exactly keyLength bytes, so no resize follows. The same password, salt, iterations and
    // length are needed to derive the same key again.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes(password)), int(password.size()), bytes(salt),
                          int(salt.size()), iterations, EVP_sha256(), keyLength,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

QByteArray randomBytes(int count) {
    // A count of zero or less gives an empty array and does not throw.
    if (count <= 0) return {};
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("The system's random source failed");
    return out;
}

// The nonce is not part of the output, so the caller must keep it for opening. GCM requires a
// different nonce for each message under the same key.
std::optional<QByteArray> aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                        QByteArrayView aad, QString* error) {
    if (key.size() != kAes256KeySize) return fail(error, "AES-256-GCM needs a 32-byte key");
    if (nonce.isEmpty()) return fail(error, "AES-256-GCM needs a nonce");
    if (!fitsInt(plaintext) || !fitsInt(aad)) return fail(error, "Input too large");
    CipherCtx ctx = gcmContext(true, key, nonce, aad);
    if (!ctx) return fail(error, "Cipher set-up failed");
    // Sized for ciphertext plus tag. A 5-byte plaintext gives 5 bytes of ciphertext, the tag at
    // offset 5 and 21 bytes in all.
    QByteArray out(plaintext.size() + kGcmTagSize, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    if (!plaintext.isEmpty() && EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), int(plaintext.size())) != 1)
        return fail(error, "Encryption failed");
    total += len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) return fail(error, "Encryption failed");
    total += len;
    // The tag exists only after the final step, so this call cannot move up.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, o + total) != 1)
        return fail(error, "Encryption failed");
    out.resize(total + kGcmTagSize);
    return out;
}

std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                        QByteArrayView aad, QString* error) {
    if (key.size() != kAes256KeySize) return fail(error, "AES-256-GCM needs a 32-byte key");
    if (nonce.isEmpty()) return fail(error, "AES-256-GCM needs a nonce");
    // Must come before the split below, where a shorter input would give a negative length.
    // Exactly 16 bytes is valid: it is a sealed empty text, and opening it gives an empty array,
    // not nullopt.
    if (sealed.size() < kGcmTagSize) return fail(error, "Ciphertext is shorter than its authentication tag");
    if (!fitsInt(sealed) || !fitsInt(aad)) return fail(error, "Input too large");
    // Splits what aes256GcmSeal joined: of 21 bytes, the first 5 are ciphertext and the last 16
    // the tag.
    const QByteArrayView body = sealed.first(sealed.size() - kGcmTagSize);
    // The tag control takes a writable pointer although it only reads it.
    QByteArray tag = sealed.last(kGcmTagSize).toByteArray();
    CipherCtx ctx = gcmContext(false, key, nonce, aad);
    if (!ctx) return fail(error, "Cipher set-up failed");
    QByteArray out(body.size(), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    if (!body.isEmpty() && EVP_DecryptUpdate(ctx.get(), o, &len, bytes(body), int(body.size())) != 1)
        return fail(error, "Decryption failed");
    total += len;
    // The expected tag has to be set before the final step, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1)
        return fail(error, "Decryption failed");
    // The plaintext is already in out at this point but unverified. A wrong key, nonce, associated
    // data or altered ciphertext ends here, so the buffer is zeroed and nothing is returned.
    if (EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1) {
        out.fill('\0');
        return fail(error, "Authentication tag mismatch");
    }
    total += len;
    out.resize(total);
    return out;
}

}  // namespace vorel::crypto
