#pragma once

#include "livepage/live_page_config.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vorel {

class LivePageStore;

// The LivePages over the record store: lookups, and saves that keep each slug to one page. Every
// operation catches its own failures (logged): a lookup answers empty, a save false.
class VOREL_EXPORT LivePageManager final {
public:
    explicit LivePageManager(LivePageStore& pages);

    // False when a page has the slug already or saving fails; otherwise a new page (new id, both
    // times now).
    [[nodiscard]] QCoro::Task<bool> createLivePage(QString name, QString slug, QString htmlCode,
                                                   std::optional<QString> icon = std::nullopt, bool showIcon = true,
                                                   std::optional<QString> dataDefine = std::nullopt,
                                                   std::optional<QString> dataDemo = std::nullopt,
                                                   std::optional<QString> note = std::nullopt);
    // Latest update first; an empty list when the pages cannot be read.
    [[nodiscard]] QCoro::Task<QList<LivePageConfig>> getAllLivePages();
    // The same for a screen that says when the store cannot be read: the failure is thrown rather
    // than shown as an empty list.
    [[nodiscard]] QCoro::Task<QList<LivePageConfig>> loadLivePages();
    [[nodiscard]] QCoro::Task<std::optional<LivePageConfig>> getLivePageBySlug(QString slug);
    [[nodiscard]] QCoro::Task<std::optional<LivePageConfig>> getLivePageById(QString id);
    // False when another page has the slug or saving fails; the update time becomes now. A page
    // that is not stored yet is inserted.
    [[nodiscard]] QCoro::Task<bool> updateLivePage(LivePageConfig config);
    // True when the delete ran (also when no page had the id).
    [[nodiscard]] QCoro::Task<bool> deleteLivePage(QString id);
    // Whether the slug is valid and no page but `excludeId` has it (false when the check failed).
    [[nodiscard]] QCoro::Task<bool> isSlugAvailable(QString slug, QString excludeId = {});

    // Lower-case letters, digits, "_" and "-".
    [[nodiscard]] static bool isValidSlug(const QString& slug);

private:
    LivePageStore& m_pages;
};

}  // namespace vorel
