/*
 * Holds the crypto helpers to known answers and to their refusals. Digests, HMAC, PBKDF2 and
 * AES-256-GCM are compared as hex with fixed vectors, and GCM is run both ways, since sealing
 * yields the ciphertext with its tag appended and opening expects that same layout. Bad input is
 * reported through an empty array, an empty optional with an error text, or false, depending on
 * the function. The remaining cases cover random bytes, the state of OpenSSL at process exit and a
 * digest fed piece by piece, which can be finished once.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <thread>

using namespace vorel;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector gives wrong
// bytes here and shows up only in a comparison.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(CryptoTest, DigestsAndHmacMatchPublishedValues) {
    struct Case {
        const char* name;
        QByteArray actual;
        const char* expected;
    };
    const Case cases[] = {
        {"sha1 empty", crypto::sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1 abc", crypto::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha256 empty", crypto::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256 abc", crypto::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"md5 empty", crypto::md5(""), "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5 abc", crypto::md5("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        // RFC 4231 test cases 1 and 2.
        {"hmac rfc4231 1", crypto::hmacSha256(QByteArray(20, '\x0b'), "Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"hmac rfc4231 2", crypto::hmacSha256("Jefe", "what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // toHex writes lower-case digits, so the expected texts have to be lower-case too.
        EXPECT_EQ(c.actual.toHex(), QByteArray(c.expected));
    }
}

TEST(CryptoTest, Pbkdf2HmacSha256MatchesRfc7914AndTheCloudKeyParameters) {
    // RFC 7914 section 11, then the cloud key's own parameters (200000 rounds, 32 bytes) as
    // Python's hashlib derives them.
    EXPECT_EQ(crypto::pbkdf2HmacSha256("passwd", "salt", 1, 64).toHex(),
              QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    // 64 bytes are two SHA-256 outputs of 32, so the derivation has to compute and join two
    // blocks.
    EXPECT_EQ(crypto::pbkdf2HmacSha256("Password", "NaCl", 80000, 64).toHex(),
              QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
    EXPECT_EQ(crypto::pbkdf2HmacSha256("correct horse", "0123456789abcdef", 200000, 32).toHex(),
              QByteArray("905197aa21a104103f90ed24e9c1db3aab3582d34ef038652e913e2f0898b60e"));
    // Zero rounds or a zero length gives an empty array, so a caller has to check for one before
    // using the result as a key.
    EXPECT_TRUE(crypto::pbkdf2HmacSha256("p", "s", 0, 32).isEmpty());
    EXPECT_TRUE(crypto::pbkdf2HmacSha256("p", "s", 1, 0).isEmpty());
}

// The AES-256 cases (13 to 16) of NIST's published GCM test vectors.
TEST(CryptoTest, Aes256GcmMatchesNistVectorsBothWays) {
    const QByteArray k15 = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray iv15 = hex("cafebabefacedbaddecaf888");
    // These 64 bytes are four full AES blocks. Case 16 takes the first 60, which leaves a last
    // block of 12 bytes. GCM encrypts with a key stream, so under the same key and nonce the
    // ciphertext is the same 60-byte prefix, while the tag changes with the length and the
    // associated data.
    const QByteArray p15 =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
            "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const QByteArray c15 =
        hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
    struct Case {
        const char* name;
        QByteArray key, iv, plain, aad, cipher, tag;
    };
    const Case cases[] = {
        {"13 empty", QByteArray(32, 0), QByteArray(12, 0), {}, {}, {}, hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {"14 one block",
         QByteArray(32, 0),
         QByteArray(12, 0),
         QByteArray(16, 0),
         {},
         hex("cea7403d4d606b6e074ec5d3baf39d18"),
         hex("d0d1c8a799996bf0265b98b5d48ab919")},
        {"15 four blocks", k15, iv15, p15, {}, c15, hex("b094dac5d93471bdec1a502270e3cc6c")},
        {"16 with associated data", k15, iv15, p15.first(60), hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         c15.first(60), hex("76fc6ece0f4e1768cddf8853bb2d551b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sealed = crypto::aes256GcmSeal(c.key, c.iv, c.plain, c.aad);
        ASSERT_TRUE(sealed.has_value());
        // The tag follows the ciphertext directly. For case 13, with nothing to encrypt, the
        // sealed result is the 16-byte tag alone.
        EXPECT_EQ(sealed->toHex(), (c.cipher + c.tag).toHex());
        // Opens the vector's own bytes instead of the result of sealing, so a mistake shared by
        // both directions cannot cancel itself out.
        const auto opened = crypto::aes256GcmOpen(c.key, c.iv, c.cipher + c.tag, c.aad);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, c.plain);
    }
}

TEST(CryptoTest, Aes256GcmOpenRefusesTamperedOrMalformedInputCleanly) {
    const QByteArray key(32, '\x42');
    const QByteArray nonce(12, '\x07');
    // 14 bytes of text and a 16-byte tag make 30 bytes.
    const QByteArray sealed = *crypto::aes256GcmSeal(key, nonce, "attack at dawn");
    // Works on a copy, so the shared sealed value stays intact for the other rows. A negative
    // position counts from the end: -1 on 30 bytes is index 29, the last byte of the tag.
    auto flip = [](QByteArray b, int at) {
        b[at < 0 ? b.size() + at : at] = char(b[at < 0 ? b.size() + at : at] ^ 0x01);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray key, nonce, sealed, aad;
        const char* error;
    };
    // Each row spoils one thing and leaves the rest valid, so the message shows which check
    // refused it. Cutting to 15 bytes is one short of a tag, and 16 bytes would be a valid AES key
    // length, just not for AES-256.
    const Case cases[] = {
        {"flipped ciphertext bit", key, nonce, flip(sealed, 0), {}, "Authentication tag mismatch"},
        {"flipped tag bit", key, nonce, flip(sealed, -1), {}, "Authentication tag mismatch"},
        {"other nonce", key, QByteArray(12, '\x08'), sealed, {}, "Authentication tag mismatch"},
        {"unexpected associated data", key, nonce, sealed, "x", "Authentication tag mismatch"},
        {"truncated below the tag",
         key,
         nonce,
         sealed.first(15),
         {},
         "Ciphertext is shorter than its authentication tag"},
        {"empty input", key, nonce, {}, {}, "Ciphertext is shorter than its authentication tag"},
        {"short key", key.first(16), nonce, sealed, {}, "AES-256-GCM needs a 32-byte key"},
        {"no nonce", key, {}, sealed, {}, "AES-256-GCM needs a nonce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew for each row, so a message from the row before cannot satisfy the
        // comparison.
        QString error;
        EXPECT_FALSE(crypto::aes256GcmOpen(c.key, c.nonce, c.sealed, c.aad, &error).has_value());
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
    QString error;
    // Sealing enforces the same key length as opening; 31 bytes is one too few.
    EXPECT_FALSE(crypto::aes256GcmSeal(key.first(31), nonce, "x", {}, &error).has_value());
    EXPECT_EQ(error, "AES-256-GCM needs a 32-byte key");
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedAndDiffer) {
    const QByteArray a = crypto::randomBytes(32);
    const QByteArray b = crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two independent draws of 32 bytes match with a chance of 1 in 2^256, so equality would mean
    // a repeating generator.
    EXPECT_NE(a, b);
    EXPECT_TRUE(crypto::randomBytes(0).isEmpty());
}

// OpenSSL's own exit handler frees the state of every thread that used it, as if all had ended; a
// pooled thread that is still ending then frees its part a second time. A process set up as the
// application is (initLibrary at its start) leaves that state to the threads: after the last exit
// handler OpenSSL still answers as a library that was never stopped.
TEST(CryptoTest, TheProcessExitLeavesOpenSslToTheThreadsStillEnding) {
    // A fresh process, started as this binary is; the handler below is registered before the
    // first use of OpenSSL in it, so it runs after any handler that use would register.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the answer: 0 if OpenSSL still initializes after the other
    // handlers, 3 if it reports itself stopped. _Exit ends the process on the spot with that code.
    // The thread is joined first, so it has used OpenSSL and ended before the exit begins.
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : 3); });
            std::thread([] { (void)crypto::randomBytes(16); }).join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(CryptoTest, AnIncrementalDigestOfPiecesEqualsTheDigestOfTheWhole) {
    QByteArray whole;
    // Builds 38,592 bytes without a short repeating pattern, many times the 64-byte block of both
    // digests.
    for (int i = 0; i < 5000; ++i) whole += QByteArray::number(i * 7919);
    for (const auto algorithm :
         {crypto::IncrementalDigest::Algorithm::Sha256, crypto::IncrementalDigest::Algorithm::Md5}) {
        const bool sha = algorithm == crypto::IncrementalDigest::Algorithm::Sha256;
        SCOPED_TRACE(sha ? "sha256" : "md5");
        // The piece sizes below run 1, 3, 9 and so on to 2187, then 6561 % 4097 = 2464. As 3 and
        // 4097 share no factor, the step never becomes zero and the loop keeps advancing; qMin
        // trims the last piece to what is left.
        crypto::IncrementalDigest digest(algorithm);
        // Uneven pieces, an empty one among them.
        for (qsizetype at = 0, step = 1; at < whole.size(); at += step, step = step * 3 % 4097)
            EXPECT_TRUE(digest.addData(QByteArrayView(whole).sliced(at, qMin(step, whole.size() - at))));
        EXPECT_TRUE(digest.addData({}));
        EXPECT_EQ(digest.result(), sha ? crypto::sha256(whole) : crypto::md5(whole));
        EXPECT_TRUE(digest.result().isEmpty()) << "a finished digest answers once";
        // Asking for the result also closes the digest to input: further data is refused with
        // false and does not start a new digest.
        EXPECT_FALSE(digest.addData("more"));
    }
}
