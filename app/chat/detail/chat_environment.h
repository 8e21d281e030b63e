#pragma once

#include "core/json.h"
#include "core/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

namespace vorel {

// What a LivePage opened from a chat learns of it, and the chat's LivePage configurations.
class VOREL_EXPORT ChatEnvironment final {
public:
    // {"role": role map, "mask": mask map}, local avatar and background paths as file URLs.
    [[nodiscard]] static Json build(const Json& chatRecord);
    // slug → LivePage configuration of the pinned slugs / of every page the chat can open.
    [[nodiscard]] static QCoro::Task<Json> loadPinnedLivePages(QSet<QString> pinnedSlugs);
    [[nodiscard]] static QCoro::Task<Json> loadAllLivePages();
};

}  // namespace vorel
