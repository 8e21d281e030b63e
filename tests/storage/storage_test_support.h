/*
 * Reads and writes raw files for the storage tests, so they can check what lies on disk rather
 * than what a store answers.
 */
#pragma once

#include "plugins/json_preference_store.h"
#include "support/task_failure.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QFile>

namespace vorel::test {

// The preference file's text as it lies on disk after the pending write.
inline QString preferenceFileText(TestEnv& env) {
    env.preferences().flush();
    QFile f(env.preferences().filePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// A file that can't be opened gives empty bytes, just like an empty file.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Creates missing parent folders. A failed open is recorded and leaves only this helper; the
// calling test runs on.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace vorel::test
