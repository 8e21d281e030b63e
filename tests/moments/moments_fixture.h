#pragma once

// A world for the moments feed's tests: a clock that is set by hand and passes pauses without
// waiting, a notification service that records what it is asked to show, and an OpenAI-compatible
// model server plus a photo search server over loopback.
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/toast_utils.h"
#include "moments/moments_clock.h"
#include "moments/moments_services.h"
#include "platform/local_notifications.h"
#include "platform/plugin_registry.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/role_store.h"
#include "support/db_test_support.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/test_env.h"

#include <QCoro/QCoroTimer>
#include <QList>
#include <deque>

namespace vorel::test {

// Switches the application's language for one test ("zh" or "en"); back to the default after.
class LanguageScope {
public:
    explicit LanguageScope(const char* code) { use(code); }
    ~LanguageScope() {
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
    }
    static void use(const char* code) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }
};

// The console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        lines().clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; });
    }
    ~ConsoleCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }
    [[nodiscard]] bool contains(const QString& part) const {
        for (const QString& line : lines())
            if (line.contains(part)) return true;
        return false;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

class FakeMomentsClock final : public MomentsClock {
public:
    QDateTime current{QDate(2025, 3, 10), QTime(9, 0)};
    std::deque<double> draws;             // handed out in order; 0.5 once used up
    QList<int> delays;                    // every pause asked for, in milliseconds
    std::function<void(int ms)> onDelay;  // runs when a pause ends

    int holdMs = -1;  // a pause of this length waits until `released`
    bool released = false;
    bool holding = false;  // a held pause is waiting

    QDateTime now() const override { return current; }
    double nextUnit() override {
        if (draws.empty()) return 0.5;
        const double d = draws.front();
        draws.pop_front();
        return d;
    }
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override {
        delays << int(duration.count());
        // One turn of the event loop instead of the pause itself.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (int(duration.count()) == holdMs) {
            holding = true;
            while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            holding = false;
        }
        if (onDelay) onDelay(int(duration.count()));
    }
    void set(int hour, int minute, QDate day = QDate(2025, 3, 10)) { current = QDateTime(day, QTime(hour, minute)); }
};

// The toasts shown, as "kind:text".
class RecordingToasts final : public ToastPresenter {
public:
    RecordingToasts() { ToastUtils::setPresenter(this); }
    ~RecordingToasts() override { ToastUtils::setPresenter(nullptr); }
    void present(const Toast& toast) override {
        const char* kind = toast.kind == Kind::Info ? "info" : toast.kind == Kind::Warning ? "warning" : "error";
        shown << QString::fromLatin1(kind) + u':' + toast.text;
    }
    void hideCurrent() override {}
    [[nodiscard]] QString last() const { return shown.isEmpty() ? QString() : shown.last(); }
    QStringList shown;
};

class FakeNotifications final : public LocalNotifications {
public:
    struct Shown {
        QString title;
        QString body;
    };
    QList<Shown> shown;
    bool available = true;

    QCoro::Task<bool> initialize() override { co_return available; }
    QCoro::Task<std::optional<quint32>> show(QString title, QString body) override {
        if (!available) co_return std::nullopt;
        shown << Shown{title, body};
        co_return quint32(shown.size());
    }
    QCoro::Task<bool> cancel(quint32) override { co_return true; }
};

// An OpenAI-compatible completion answer of `content`.
inline LoopbackHttpServer::Response completion(const QString& content) {
    const Json body = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", toStd(content)}}}}})}};
    return LoopbackHttpServer::Response::json(dumpCompact(body).toUtf8());
}

// A photo search answer with one result per address.
inline LoopbackHttpServer::Response photoPage(const QStringList& regularUrls) {
    Json results = Json::array();
    int n = 0;
    for (const QString& url : regularUrls)
        results.push_back({{"id", "p" + std::to_string(++n)},
                           {"description", nullptr},
                           {"alt_description", "alt"},
                           {"urls", {{"thumb", toStd(url)}, {"small", toStd(url)}, {"regular", toStd(url)}}},
                           {"user", {{"name", "Ann"}}}});
    const Json body = {{"total", int(regularUrls.size())}, {"total_pages", 1}, {"results", results}};
    return LoopbackHttpServer::Response::json(dumpCompact(body).toUtf8());
}

class MomentsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        clock = std::make_shared<FakeMomentsClock>();
        notifications = std::make_shared<FakeNotifications>();
        pluginRegistry().add<LocalNotifications>(notifications);
        model.setHandler([this](const LoopbackHttpServer::Request&) {
            return completion(answers.empty() ? QStringLiteral("[]") : answers.takeFirst());
        });
        photos.setHandler([this](const LoopbackHttpServer::Request&) { return photoPage(photoUrls); });
        MomentsServices::Options options;
        options.clock = clock;
        options.imageSearchBaseUrl = photos.url();
        services = std::make_unique<MomentsServices>(env->chat(), options);
    }
    void TearDown() override {
        services.reset();
        AppTest::TearDown();
    }

    AppStores& stores() const { return env->stores(); }

    // One OpenAI-compatible configuration on the loopback model server, made the default.
    void saveApi(Json extra = Json::object()) {
        Json api = {{"id", "api1"},        {"name", "Loop"},     {"apiSpec", "openai"},
                    {"apiKey", "sk-test"}, {"isActive", "true"}, {"apiBaseUrl", toStd(model.url("/v1"))}};
        for (auto it = extra.begin(); it != extra.end(); ++it) api[it.key()] = it.value();
        ASSERT_TRUE(sync(test::storeApiConfigs(stores().apiConfigs(), Json::array({api}))));
    }

    static Json role(const char* id, const char* name) {
        return {{"id", id}, {"name", name}, {"personality", "cheerful"}, {"desp", "a baker"}, {"avatar", "a.png"}};
    }

    // A chat of `roleJson` with messages at the given times ("HH:mm" on the clock's day), "user"
    // and "assistant" in turn; answers the messages' ids, oldest first.
    QStringList addChat(const QString& chatId, const Json& roleJson, const QStringList& times,
                        const QString& updatedAt = QStringLiteral("2025-03-10T08:00:00.000")) {
        Json record = {{"id", toStd(chatId)},
                       {"title", toStd(chatId)},
                       {"created_at", "2025-03-01T08:00:00.000"},
                       {"updated_at", toStd(updatedAt)},
                       {"role", roleJson}};
        sync(stores().chats().saveChatMetaData(record));
        QStringList ids;
        for (int i = 0; i < times.size(); ++i) {
            const QString stamp =
                times[i].contains(u'T') ? times[i] : QStringLiteral("2025-03-10T") + times[i] + ":00.000";
            const Json message = {{"role", i % 2 ? "assistant" : "user"},
                                  {"content", toStd(QStringLiteral("line %1").arg(i))},
                                  {"timestamp", toStd(stamp)}};
            ids << QString::number(sync(stores().chats().appendChatMessage(chatId, message)));
        }
        return ids;
    }

    // `count` stored moments of the role, the newest at `newest`, one minute apart, written in one
    // transaction.
    void addMoments(const QString& roleId, int count,
                    const QDateTime& newest = QDateTime(QDate(2025, 3, 9), QTime(20, 0))) {
        const std::string role = toStd(roleId);
        auto job = [role, count, newest](DbHandle& db) {
            for (int i = 0; i < count; ++i) {
                const std::string at =
                    toStd(newest.addSecs(-60 * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
                db.run(
                    "INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                    "updated_at, related_chat_records) VALUES (?, ?, 'Ann', '', ?, ?, ?, ?, NULL)",
                    {role + "_m" + std::to_string(i), role, "moment " + std::to_string(i), at, at, at});
            }
        };
        sync(stores().database().transaction(std::move(job)));
    }

    std::shared_ptr<FakeMomentsClock> clock;
    std::shared_ptr<FakeNotifications> notifications;
    LoopbackHttpServer model;
    LoopbackHttpServer photos;
    QStringList answers;
    QStringList photoUrls;
    std::unique_ptr<MomentsServices> services;
};

}  // namespace vorel::test
