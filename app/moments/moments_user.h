#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// The user's name in the feed: "我" while the Chinese localization is active, "ME" otherwise. New
// likes and comments of the user are stored under it.
[[nodiscard]] VOREL_EXPORT QString momentsUserName();
// Both names the user may have liked or commented under, whatever the language was then.
[[nodiscard]] VOREL_EXPORT const QStringList& momentsUserNames();
[[nodiscard]] VOREL_EXPORT bool isMomentsUserName(const QString& name);

}  // namespace vorel
