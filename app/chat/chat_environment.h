#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vorel {

class LivePageStore;

// What a LivePage opened from a chat learns of it, and the chat's LivePage configurations.
//
// A LivePage configuration is the map {id, slug, name, icon, showIcon (bool), htmlCode,
// dataDefine, dataDemo, note, createdAt, updatedAt}, keys absent when the stored page has no value.
class VOREL_EXPORT ChatEnvironment final {
public:
    // {"role": role map, "mask": mask map}, local avatar and background paths as file URLs; either
    // is null when the chat has no role or no mask.
    [[nodiscard]] static Json build(const Json& chatRecord);
    // A stored picture path as a URL a web view can load: "rel://" paths resolve under the documents
    // folder, absolute paths get "file://", everything else (web, data and file URLs) stays.
    [[nodiscard]] static QString localFileUrl(const QString& path);

    // slug → LivePage configuration of the pinned slugs / of every stored page. A failed read is
    // logged and gives an empty map, so a caller that merges the result keeps what it had.
    [[nodiscard]] static QCoro::Task<Json> loadPinnedLivePages(LivePageStore& pages, QSet<QString> pinnedSlugs);
    [[nodiscard]] static QCoro::Task<Json> loadAllLivePages(LivePageStore& pages);

    // The configuration of a stored LivePage row.
    [[nodiscard]] static Json livePageConfigFromRow(const Json& row);
    // The configurations the pinned row shows: the pinned slugs in their order, those that are
    // loaded. A page without an icon is shown too (the row draws a default one): pinning it must
    // put something on the row.
    [[nodiscard]] static QList<Json> pinnedRowConfigs(const QStringList& pinnedSlugs, const Json& configs);
};

}  // namespace vorel
