#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// The text form of a JSON value wherever a value ends up inside text (prompts, conditions, logs):
// a string unchanged; an integer in decimal without a fraction; a real in its shortest round-trip
// form, always with a fraction or an exponent ("5.0", "0.7", "1e+21"); booleans "true"/"false";
// null "null"; arrays and objects as compact JSON.
VOREL_EXPORT QString jsonValueText(const Json& value);

// A real number as jsonValueText writes it.
VOREL_EXPORT QString realNumberText(double value);

}  // namespace vorel
