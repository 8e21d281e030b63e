#include "core/l10n.h"

namespace vorel {

// Replaced by the global localization service's answer once that service exists.
bool isChineseLocale() { return false; }

}  // namespace vorel
