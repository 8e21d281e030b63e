#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <memory>

struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

namespace vorel {

// The data of a WinZip AES entry (AE-1 and AE-2): keys from PBKDF2 with HMAC-SHA1 (1,000 rounds)
// over the password and the entry's salt, AES in counter mode with a little-endian block counter
// that starts at 1, and HMAC-SHA1 over the encrypted bytes, whose first 10 bytes follow the data.
// The counter blocks are encrypted as one ECB run per buffer, so AES runs on the processor's
// AES instructions over large buffers instead of a call per 16 bytes.
class VOREL_EXPORT WinZipAes final {
public:
    struct Keys {
        QByteArray aes;
        QByteArray mac;
        std::array<char, 2> verifier{};
    };
    static constexpr int kCodeBytes = 10;

    // `keyBytes` 16, 24 or 32; the salt is half as long.
    [[nodiscard]] static Keys deriveKeys(const QByteArray& password, const QByteArray& salt, int keyBytes);

    explicit WinZipAes(const Keys& keys);
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    // Decrypts the next `length` bytes of the entry in place, after adding them as they were to
    // the authentication code.
    void decrypt(char* data, qint64 length);
    // Whether the code of everything decrypted so far begins with `stored` (kCodeBytes).
    [[nodiscard]] bool authenticates(const char* stored);

private:
    void refill(qint64 blocks);

    std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> m_cipher;
    std::unique_ptr<evp_mac_ctx_st, void (*)(evp_mac_ctx_st*)> m_mac;
    quint64 m_counter = 0;  // the last block counter used
    QByteArray m_stream;    // key stream made ahead, and how much of it is used
    qint64 m_used = 0;
    QByteArray m_counters;
};

}  // namespace vorel
