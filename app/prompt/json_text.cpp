/*
 * Writes JSON values as text, choosing the form by the value's type. Reals take a longer path:
 * they are split into their shortest digits and a decimal point position, and the layout is then
 * chosen from that position, so the result does not depend on the locale.
 */
#include "prompt/json_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vorel {

namespace {

// Shortest decimal digits d1..dk and the exponent n with value = 0.d1..dk × 10^n, for a finite
// positive value.
void shortestDigits(double value, std::string& digits, int& pointPos) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);  // e.g. "1.2345e+02"
    const auto e = sci.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Scientific form has one digit before the point, while pointPos counts from before the first
    // digit, hence the + 1: 123.45 is "1.2345e+02", giving digits "12345" and pointPos 3.
    pointPos = std::stoi(sci.substr(e + 1)) + 1;
}

}  // namespace

QString realNumberText(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero has to leave here because shortestDigits expects a positive value. Its sign is kept.
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    std::string out;
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    std::string d;
    int n = 0;
    shortestDigits(value, d, n);
    const int k = int(d.size());
    // Whole numbers are padded with zeros up to the point: 1500 has digits "15" and n = 4, giving
    // "1500.0".
    if (k <= n && n <= 21) {
        out += d;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += d.substr(0, size_t(n));
        out.push_back('.');
        out += d.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00012 has digits "12" and n = -3, so three zeros follow the point.
        out += "0.";
        out.append(size_t(-n), '0');
        out += d;
    } else {
        // 1e21 has n = 22 and lands here as "1e+21"; 1e-7 has n = -6 and becomes "1e-7".
        const int exp = n - 1;
        out.push_back(d[0]);
        if (k > 1) {
            out.push_back('.');
            out += d.substr(1);
        }
        out.push_back('e');
        out.push_back(exp < 0 ? '-' : '+');
        out += std::to_string(exp < 0 ? -exp : exp);
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString jsonValueText(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return toQ(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // Kept apart from the signed case so that values above the signed 64-bit maximum print
    // correctly.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return realNumberText(value.get<double>());
    default:
        return dumpCompact(value);
    }
}

}  // namespace vorel
