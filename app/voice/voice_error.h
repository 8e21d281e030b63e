#pragma once

#include <QString>
#include <stdexcept>

namespace vorel {

// A failure of the voice features; its message is the text shown to the person.
class VoiceError : public std::runtime_error {
public:
    explicit VoiceError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace vorel
