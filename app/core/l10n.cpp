#include "core/l10n.h"

#include "core/app_localizations_zh.h"
#include "core/global_localization_service.h"

namespace vorel {

// The view tree and code without a view context always use the same localization, so one test
// serves both: is the active object the Chinese one?
bool isChineseLocale() { return dynamic_cast<const AppLocalizationsZh*>(T::current().get()) != nullptr; }

}  // namespace vorel
