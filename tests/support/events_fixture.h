/*
 * Puts event tests beneath the stores: book files can be written straight into the documents
 * folder, and chat records placed straight into the in-memory rows. A test plants data by those
 * routes and then reads or changes it through the stores, or the other way round. SetUp and
 * TearDown reset the same process-wide language and snack bar state, which would otherwise leak
 * into the next test.
 */
#pragma once

#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/event_book_store.h"
#include "support/fake_chat_row_store.h"
#include "support/storage_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <memory>

namespace vorel::test {

// A fresh documents folder, chat rows in memory and English unless a test picks Chinese.
class EventsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        LocaleService::setSystemLocaleOverride(QStringLiteral("en_US"));
        ToastUtils::clearSnackBars();
        rows = std::make_shared<FakeChatRowStore>();
        // The fixture keeps its own share of the rows, so a test can inspect them without going
        // through a store.
        env->useChatRows(rows);
        storage = &env->stores();
    }
    void TearDown() override {
        // Borrowed from `env`, so it is dropped before the base class teardown runs.
        storage = nullptr;
        ToastUtils::clearSnackBars();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        LocaleService::setSystemLocaleOverride(std::nullopt);
        AppTest::TearDown();
    }

    // Both tasks have finished when this returns, the locale first and the localization service
    // after it.
    void useLanguage(const char* code) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }

    QString docs() const { return env->documentsPath(); }
    QString bookPath(const QString& id) const {
        return docs() + QStringLiteral("/eventbooks/") + id + QStringLiteral(".json");
    }
    // Writes a book file as another program would.
    void writeBook(const QString& fileName, const QByteArray& text) {
        writeFile(docs() + "/eventbooks/" + fileName, text);
    }
    Json books() { return QCoro::waitFor(storage->eventBooks().getEventBooks()); }
    EventBookStore& bookStore() { return storage->eventBooks(); }

    // Stores a chat row holding `eventData`.
    void storeChat(const QString& id, const Json& eventData) {
        Json record = Json::object();
        record["id"] = toStd(id);
        record["title"] = "Chat";
        record["eventData"] = eventData;
        rows->chats[id] = record;
    }
    // Ask for an id that has been stored: the map's operator[] adds an empty entry for an unknown
    // one.
    Json storedEventData(const QString& id) { return rows->chats[id]["eventData"]; }

    std::shared_ptr<FakeChatRowStore> rows;
    AppStores* storage = nullptr;  // the world's stores, over `rows`
};

}  // namespace vorel::test
