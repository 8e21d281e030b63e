#pragma once

#include "core/json.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace vorel {

// A model's argument that is missing or of the wrong JSON type; what() names the argument and the
// mismatch.
class ToolArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a tool call's arguments by the names of its schema. A required argument that is missing,
// or any argument of the wrong type, throws ToolArgumentError; null counts as missing. Integers must
// be JSON integers; a number may be any JSON number.
class ToolArguments {
public:
    explicit ToolArguments(const Json& arguments);

    [[nodiscard]] QString requiredText(const char* name) const;
    [[nodiscard]] std::optional<QString> text(const char* name) const;
    [[nodiscard]] double requiredNumber(const char* name) const;
    [[nodiscard]] std::optional<double> number(const char* name) const;
    [[nodiscard]] std::optional<qint64> integer(const char* name) const;
    [[nodiscard]] std::optional<bool> boolean(const char* name) const;
    [[nodiscard]] std::optional<Json> object(const char* name) const;
    [[nodiscard]] std::optional<Json> array(const char* name) const;
    // The value as given, whatever its type (null when missing).
    [[nodiscard]] const Json* raw(const char* name) const;

private:
    [[nodiscard]] static ToolArgumentError mismatch(const char* name, const char* expected, const Json& value);

    Json m_arguments;
};

}  // namespace vorel
