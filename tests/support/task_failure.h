#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>

namespace vorel::test {

// The message of the exception a task ends with ("" when it completes). QCoro::waitFor never
// returns for a task that throws, so the exception is caught inside a wrapping coroutine.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    auto catching = [](QCoro::Task<T> t) -> QCoro::Task<QString> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    return QCoro::waitFor(catching(std::move(task)));
}

}  // namespace vorel::test
