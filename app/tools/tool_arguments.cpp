/*
 * Gives tool handlers typed access to the JSON arguments of a call. The getters look a name up
 * through raw and keep two cases apart: an absent argument comes back empty, while one of the
 * wrong type throws an error naming the argument, the expected type and the type found. The
 * required getters build on the optional ones and throw for absence too. Nothing is converted
 * between types, so the text "5" is not accepted as an integer.
 */
#include "tools/tool_arguments.h"

namespace vorel {

namespace {
const char* typeName(const Json& value) {
    // The integer test has to come before the number test, since is_number is true for integers as
    // well: 5 is "an integer" and 5.5 "a number".
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number_integer()) return "an integer";
    if (value.is_number()) return "a number";
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    return "null";
}
}  // namespace

// Anything but an object is replaced by an empty one, so such a call behaves as if no arguments
// were given.
ToolArguments::ToolArguments(const Json& arguments) : m_arguments(arguments.is_object() ? arguments : Json::object()) {}

ToolArgumentError ToolArguments::mismatch(const char* name, const char* expected, const Json& value) {
    // A limit given as text reads: argument "limit" must be an integer, not a text.
    return ToolArgumentError(std::string("argument \"") + name + "\" must be " + expected + ", not " + typeName(value));
}

// No type check and no copy: the pointer leads into m_arguments and must not outlive this object.
const Json* ToolArguments::raw(const char* name) const { return jsonMember(m_arguments, name); }

// Only absence is refused. An empty text passes, so callers that need content test for it
// themselves.
QString ToolArguments::requiredText(const char* name) const {
    const std::optional<QString> value = text(name);
    if (!value) throw ToolArgumentError(std::string("argument \"") + name + "\" is required");
    return *value;
}

std::optional<QString> ToolArguments::text(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw mismatch(name, "a text", *value);
    return toQ(value->get<std::string>());
}

double ToolArguments::requiredNumber(const char* name) const {
    const std::optional<double> value = number(name);
    // Tests the optional and not the number, so 0 is a valid value.
    if (!value) throw ToolArgumentError(std::string("argument \"") + name + "\" is required");
    return *value;
}

std::optional<double> ToolArguments::number(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    // Integers pass too and are widened: 3 is read as 3.0.
    if (!value->is_number()) throw mismatch(name, "a number", *value);
    return value->get<double>();
}

std::optional<qint64> ToolArguments::integer(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    // Stricter than number: 3.0 is a floating-point value in JSON and is refused.
    if (!value->is_number_integer()) throw mismatch(name, "an integer", *value);
    return value->get<qint64>();
}

// The result has three states. Callers must tell an empty optional from one that holds false.
std::optional<bool> ToolArguments::boolean(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw mismatch(name, "a boolean", *value);
    return value->get<bool>();
}

std::optional<Json> ToolArguments::object(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    if (!value->is_object()) throw mismatch(name, "an object", *value);
    // Returned as a copy, which stays valid after this object is gone, unlike the pointer from
    // raw.
    return *value;
}

std::optional<Json> ToolArguments::array(const char* name) const {
    const Json* value = raw(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw mismatch(name, "a list", *value);
    return *value;
}

}  // namespace vorel
