#pragma once

#include "storage/path_utils.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>

namespace vorel::test {

// A fresh world whose portable paths (documents and temporary folders) are known, as after the
// application's start-up; for code that resolves "rel://" paths or folders under the documents.
class PortablePathsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
    }
    void TearDown() override {
        PathUtils::reset();
        AppTest::TearDown();
    }

    // Makes the file look last modified `ageMs` ago (negative: in the future).
    static bool setAge(const QString& path, qint64 ageMs) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) &&
               f.setFileTime(QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() - ageMs),
                             QFileDevice::FileModificationTime);
    }
};

}  // namespace vorel::test
