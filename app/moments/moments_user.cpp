/*
 * Gives the user's feed name in the current language and recognises either one by exact,
 * case-sensitive match.
 */
#include "moments/moments_user.h"

#include "core/l10n.h"

namespace vorel {

QString momentsUserName() { return pickText("我", "ME"); }

const QStringList& momentsUserNames() {
    static const QStringList names{QStringLiteral("我"), QStringLiteral("ME")};
    return names;
}

bool isMomentsUserName(const QString& name) { return momentsUserNames().contains(name); }

}  // namespace vorel
