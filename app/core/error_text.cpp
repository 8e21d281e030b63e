/*
 * Turns a caught failure into text by rethrowing it and matching its type, since an
 * `exception_ptr` cannot be read directly; null gives an empty string.
 */
#include "core/error_text.h"

namespace vorel {

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (const QString& text) {
        return text;
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

}  // namespace vorel
