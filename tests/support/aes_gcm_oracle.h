#pragma once

#include "core/json.h"

#include <gtest/gtest.h>
#include <QProcess>

namespace vorel::test {

// A second, independent AES-GCM: Python's `cryptography`. Each operation is {"op": "open", "key",
// "nonce", "cipher"} (answers the plaintext in Base64) or {"op": "seal", "key", "plain"} (answers
// {"cipher", "nonce"} made with its own random nonce); all bytes in Base64.
inline Json aesGcmOracle(const Json& ops) {
    static const char* script = R"PY(
import base64, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
b64 = lambda b: base64.b64encode(b).decode()
out = []
for op in json.load(sys.stdin):
    aes = AESGCM(base64.b64decode(op["key"]))
    if op["op"] == "open":
        out.append(b64(aes.decrypt(base64.b64decode(op["nonce"]), base64.b64decode(op["cipher"]), None)))
    else:
        nonce = os.urandom(12)
        out.append({"cipher": b64(aes.encrypt(nonce, base64.b64decode(op["plain"]), None)), "nonce": b64(nonce)})
print(json.dumps(out))
)PY";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(toStd(dumpCompact(ops)).c_str());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return parseJson(p.readAllStandardOutput()).value_or(Json());
}

}  // namespace vorel::test
