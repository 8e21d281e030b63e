#pragma once

#include <QString>
#include <stdexcept>

namespace vorel {

// A failure a record-store operation passes on to its caller. The message is the user-facing
// text (already localized where the operation localizes it) and never holds a secret.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

}  // namespace vorel
