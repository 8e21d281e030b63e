#pragma once

// Whole-file reads and atomic writes for the record store's files. Both throw StorageError.
#include "core/async.h"
#include "core/error_text.h"
#include "core/json.h"
#include "storage/safe_path.h"
#include "storage/storage_error.h"

#include <QByteArray>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

namespace vorel::recordfiles {

inline QByteArray read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw StorageError(path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

// Replaces the file in one step: a reader never sees half a file, and a failed write keeps the old one.
inline void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw StorageError(path + QStringLiteral(": ") + file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw StorageError(path + QStringLiteral(": ") + file.errorString());
}

// The file decoded as one JSON object.
inline Json readObject(const QString& path) {
    auto value = parseJson(read(path));
    if (!value || !value->is_object()) throw StorageError(path + QStringLiteral(": not a JSON object"));
    return std::move(*value);
}

inline void remove(const QString& path) {
    if (QFile::exists(path) && !QFile::remove(path)) throw StorageError(QStringLiteral("cannot delete ") + path);
}

inline void makeDir(const QString& path) {
    if (!QDir().mkpath(path)) throw StorageError(QStringLiteral("cannot create ") + path);
}

// The plain ".json" files directly inside a folder, in listing order.
inline QStringList jsonFiles(const QString& dirPath) {
    QStringList out;
    for (const QFileInfo& info : QDir(dirPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (info.fileName().endsWith(QLatin1String(".json"))) out << info.absoluteFilePath();
    return out;
}

// `folder`/`name``suffix` for a name from outside; an unsafe name is an error and touches nothing.
inline QString child(const QString& folder, const QString& name, const QString& suffix = {}) {
    const auto path = SafePath::child(folder, name, suffix);
    if (!path) throw StorageError(QStringLiteral("Invalid name: ") + name.left(80));
    return *path;
}

// Runs file work (listing and decoding folders of records) on a worker thread and awaits it, so
// the UI thread never waits on the disk. An exception `fn` throws reaches the awaiting caller.
// Callers make the task before awaiting it (`auto work = offThread(...); co_await std::move(work);`):
// GCC 12 destroys a closure that is a temporary inside a co_await expression twice.
template <typename Fn>
auto offThread(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    std::exception_ptr error;
    QFuture<R> future = QtConcurrent::run([fn = std::move(fn), &error]() -> R {
        try {
            return fn();
        } catch (...) {
            error = std::current_exception();
            return R{};
        }
    });
    co_await FinishedFuture(QFuture<void>(future));
    if (error) std::rethrow_exception(error);
    co_return future.takeResult();
}

}  // namespace vorel::recordfiles
