/*
 * Creates, reads, updates and deletes LivePage records through the store, turning configurations
 * into JSON on the way in and rows back into configurations on the way out. Both saving methods
 * ask the store about the slug first and write only when it is free, with a fresh time from
 * RecordClock. Exceptions end in a log line and an empty or false answer, except in loadLivePages,
 * which lets them reach its caller.
 */
#include "livepage/live_page_manager.h"

#include "core/error_text.h"
#include "platform/log.h"
#include "storage/record_clock.h"
#include "storage/stores/live_page_store.h"

#include <QRegularExpression>
#include <QUuid>

namespace vorel {

// Only a reference is kept, so the store must outlive the manager and the operations still running
// on it.
LivePageManager::LivePageManager(LivePageStore& pages) : m_pages(pages) {}

bool LivePageManager::isValidSlug(const QString& slug) {
    // The plus sign refuses an empty slug. "my-page_2" passes; "My page" fails on its capital
    // letter and its space. Of the methods here only isSlugAvailable applies this test; the saving
    // ones check that the slug is free, not how it is written.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9_-]+$"));
    return valid.match(slug).hasMatch();
}

QCoro::Task<bool> LivePageManager::createLivePage(QString name, QString slug, QString htmlCode,
                                                  std::optional<QString> icon, bool showIcon,
                                                  std::optional<QString> dataDefine, std::optional<QString> dataDemo,
                                                  std::optional<QString> note) {
    // The reference is taken before the first suspension, so the code that runs after a co_await
    // uses this local and does not go through the manager object.
    LivePageStore& pages = m_pages;
    try {
        // The check has to come before the page is filled in, because the slug is moved into the
        // page there and could not be used for the question afterwards.
        auto checking = pages.livePageSlugExists(slug);
        if (co_await std::move(checking)) {
            logLine(QStringLiteral("LivePageManager - a page has the slug already: ") + slug);
            co_return false;
        }
        LivePageConfig page;
        page.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        page.name = std::move(name);
        page.slug = std::move(slug);
        page.icon = std::move(icon);
        page.showIcon = showIcon;
        page.htmlCode = std::move(htmlCode);
        page.dataDefine = std::move(dataDefine);
        page.dataDemo = std::move(dataDemo);
        page.note = std::move(note);
        // Never the stamp of an earlier save: two pages saved within one millisecond still list the
        // later one first.
        page.createdAt = page.updatedAt = RecordClock::uniqueMillis();
        auto saving = pages.saveLivePage(page.toJson());
        co_await std::move(saving);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - creating a page failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<QList<LivePageConfig>> LivePageManager::getAllLivePages() {
    try {
        auto reading = loadLivePages();
        // Awaited inside the try block, so that a failure thrown by loadLivePages is caught here
        // and not passed on to the caller.
        co_return co_await std::move(reading);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - reading the pages failed: ") + errorText(e));
    }
    co_return QList<LivePageConfig>();
}

QCoro::Task<QList<LivePageConfig>> LivePageManager::loadLivePages() {
    LivePageStore& pages = m_pages;
    auto reading = pages.getLivePages();
    const Json rows = co_await std::move(reading);
    QList<LivePageConfig> configs;
    // An answer that is no array gives an empty list. The rows keep the order in which the store
    // returned them; nothing is sorted here.
    if (rows.is_array())
        for (const Json& row : rows) configs.append(LivePageConfig::fromJson(row));
    co_return configs;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageBySlug(QString slug) {
    LivePageStore& pages = m_pages;
    try {
        auto reading = pages.getLivePageBySlug(slug);
        const Json row = co_await std::move(reading);
        // Anything but an object counts as not found. The caller gets the same empty answer as
        // after a failure, which differs only by its log line.
        if (row.is_object()) co_return LivePageConfig::fromJson(row);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - reading a page failed: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageById(QString id) {
    LivePageStore& pages = m_pages;
    try {
        auto reading = pages.getLivePageById(id);
        const Json row = co_await std::move(reading);
        if (row.is_object()) co_return LivePageConfig::fromJson(row);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - reading a page failed: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> LivePageManager::deleteLivePage(QString id) {
    LivePageStore& pages = m_pages;
    try {
        auto deleting = pages.deleteLivePage(id);
        co_await std::move(deleting);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - deleting a page failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::isSlugAvailable(QString slug, QString excludeId) {
    // A badly written slug is answered without asking the store.
    if (!isValidSlug(slug)) co_return false;
    LivePageStore& pages = m_pages;
    try {
        auto checking = pages.livePageSlugExists(slug, excludeId);
        // The store says whether the slug is taken, so the answer is turned round. A failed check
        // falls through to false, which keeps a caller from using a slug nobody could verify.
        co_return !(co_await std::move(checking));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - checking a slug failed: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::updateLivePage(LivePageConfig config) {
    LivePageStore& pages = m_pages;
    try {
        // Passing the page's own id leaves it out of the check: a page with the slug "news" can be
        // saved again as "news", while another page asking for "news" is refused.
        auto checking = pages.livePageSlugExists(config.slug, config.id);
        if (co_await std::move(checking)) co_return false;
        // Only the update time is put into the changes; the creation time is not set here.
        LivePageConfig::Changes now;
        now.updatedAt = RecordClock::uniqueMillis();
        auto saving = pages.saveLivePage(config.copyWith(now).toJson());
        co_await std::move(saving);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LivePageManager - saving a page failed: ") + errorText(e));
    }
    co_return false;
}

}  // namespace vorel
