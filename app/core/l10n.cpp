#include "core/l10n.h"

#include "core/app_localizations_zh.h"
#include "core/global_localization_service.h"

namespace vorel {

// The view tree and code without a view context always use the same localization, so one test
// serves both: is the active object the Chinese one?
bool isChineseLocale() { return dynamic_cast<const AppLocalizationsZh*>(T::current().get()) != nullptr; }

QString logLineCount(qsizetype count) {
    if (isChineseLocale()) return QStringLiteral("%1条日志").arg(count);
    return (count == 1 ? QStringLiteral("%1 log line") : QStringLiteral("%1 log lines")).arg(count);
}

}  // namespace vorel
