/*
 * Derives the keys of a WinZip AES entry, decrypts its data and checks its authentication code. A
 * caller derives the keys, compares the verifier itself, builds one object for the entry, passes
 * the encrypted bytes to decrypt() in order and asks authenticates() once at the end. Block
 * counter, key stream and authentication state carry over between calls, so the parts may have any
 * length but cannot be skipped or repeated.
 */
#include "storage/backup/winzip_aes.h"

#include "storage/backup/backup_error.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace vorel {

namespace {

constexpr int kRounds = 1000;
constexpr qint64 kBlock = 16;
// Key stream made at a time: the decrypted buffers are this size or a little more.
constexpr qint64 kStreamBlocks = 64 * 1024;

[[noreturn]] void cryptoFailed() {
    throw BackupError::of(BackupError::Kind::Failed, QStringLiteral("the decryption could not be set up"));
}

// Null for any other key length, which the constructor turns into an error.
const EVP_CIPHER* ecbOf(qsizetype keyBytes) {
    switch (keyBytes) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

}  // namespace

WinZipAes::Keys WinZipAes::deriveKeys(const QByteArray& password, const QByteArray& salt, int keyBytes) {
    // One derivation yields everything in a row: with 32-byte keys, 66 bytes, of which 0 to 31 are
    // the AES key, 32 to 63 the authentication key and 64 to 65 the verifier.
    QByteArray derived(2 * keyBytes + 2, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), kRounds,
                               int(derived.size()), reinterpret_cast<unsigned char*>(derived.data())) != 1)
        cryptoFailed();
    Keys keys;
    keys.aes = derived.left(keyBytes);
    keys.mac = derived.mid(keyBytes, keyBytes);
    keys.verifier = {derived.at(2 * keyBytes), derived.at(2 * keyBytes + 1)};
    return keys;
}

WinZipAes::WinZipAes(const Keys& keys)
    : m_cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free), m_mac(nullptr, EVP_MAC_CTX_free) {
    const EVP_CIPHER* cipher = ecbOf(keys.aes.size());
    if (!m_cipher || !cipher ||
        EVP_EncryptInit_ex(m_cipher.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(keys.aes.constData()),
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_cipher.get(), 0) != 1)
        cryptoFailed();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) cryptoFailed();
    m_mac.reset(EVP_MAC_CTX_new(mac));
    // The context holds its own reference to the algorithm, so this one can be released at once.
    EVP_MAC_free(mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!m_mac || EVP_MAC_init(m_mac.get(), reinterpret_cast<const unsigned char*>(keys.mac.constData()),
                               size_t(keys.mac.size()), params) != 1)
        cryptoFailed();
}

WinZipAes::~WinZipAes() = default;

void WinZipAes::refill(qint64 blocks) {
    // Block i of the entry is XORed with AES(key, i as a 16-byte little-endian number), i from 1.
    m_counters.resize(blocks * kBlock);
    m_stream.resize(blocks * kBlock);
    char* at = m_counters.data();
    for (qint64 b = 0; b < blocks; ++b, at += kBlock) {
        // Counting up before writing makes the first block 1. The counter fills the low 8 bytes
        // and the upper 8 are zeroed, as the buffer is not initialised.
        qToLittleEndian<quint64>(++m_counter, at);
        std::memset(at + 8, 0, 8);
    }
    int made = 0;
    if (EVP_EncryptUpdate(m_cipher.get(), reinterpret_cast<unsigned char*>(m_stream.data()), &made,
                          reinterpret_cast<const unsigned char*>(m_counters.constData()), int(m_counters.size())) != 1 ||
        made != int(m_counters.size()))
        cryptoFailed();
    m_used = 0;
}

void WinZipAes::decrypt(char* data, qint64 length) {
    if (length <= 0) return;
    // The code covers the encrypted bytes, so they must be added before the XOR below overwrites
    // them.
    if (EVP_MAC_update(m_mac.get(), reinterpret_cast<const unsigned char*>(data), size_t(length)) != 1) cryptoFailed();
    while (length > 0) {
        // Both values are 0 at the start, so the first call fills the stream. For 40 bytes it
        // makes 3 blocks, or 48 bytes, and the 8 left over serve the next call.
        if (m_used == m_stream.size()) refill(std::clamp<qint64>((length + kBlock - 1) / kBlock, 1, kStreamBlocks));
        const qint64 n = std::min(length, qint64(m_stream.size()) - m_used);
        const char* key = m_stream.constData() + m_used;
        qint64 i = 0;
        // Eight bytes at a time, through memcpy because neither pointer need be aligned. XOR works
        // byte by byte, so the host's byte order does not matter.
        for (; i + 8 <= n; i += 8) {
            quint64 word;
            quint64 mask;
            std::memcpy(&word, data + i, 8);
            std::memcpy(&mask, key + i, 8);
            word ^= mask;
            std::memcpy(data + i, &word, 8);
        }
        for (; i < n; ++i) data[i] = char(data[i] ^ key[i]);
        data += n;
        length -= n;
        m_used += n;
    }
}

bool WinZipAes::authenticates(const char* stored) {
    unsigned char code[EVP_MAX_MD_SIZE];
    size_t codeLength = 0;
    // This finishes the running code, so no more data may be decrypted with the object afterwards.
    if (EVP_MAC_final(m_mac.get(), code, &codeLength, sizeof code) != 1) cryptoFailed();
    return codeLength >= size_t(kCodeBytes) && std::memcmp(code, stored, kCodeBytes) == 0;
}

}  // namespace vorel
