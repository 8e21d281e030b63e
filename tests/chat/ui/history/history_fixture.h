#pragma once

#include "chat/ui/chat_detail_fixture.h"
#include "chat/ui/chat_routes.h"
#include "core/async.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "core/ui/app_routes.h"
#include "platform/plugin_registry.h"
#include "platform/scrolling_screenshot.h"
#include "platform/share_sheet.h"
#include "plugins/widget_scrolling_screenshot.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/dialog_answers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace vorel::test {

// Shares land here instead of a save dialog or the clipboard.
class RecordingShareSheet : public ShareSheet {
public:
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString text) override {
        ++fileCalls;
        for (const File& f : files) sharedFiles << f.path;
        if (failFiles) throw std::runtime_error("share sheet broke");
        co_return Outcome::Success;
    }
    QCoro::Task<Outcome> shareText(QString text, QString subject) override {
        ++textCalls;
        lastText = text;
        lastSubject = subject;
        co_return Outcome::Dismissed;
    }
    int fileCalls = 0, textCalls = 0;
    bool failFiles = false;
    QStringList sharedFiles;
    QString lastText, lastSubject;
};

// The history, search and share pages in a Chinese world with a navigator that knows their
// routes, over the real database.
class HistoryPagesTest : public ChatPageTest {
protected:
    void SetUp() override {
        ChatPageTest::SetUp();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        useLanguage("zh");
        root = std::make_unique<QWidget>();
        root->resize(480, 820);
        auto* column = new QVBoxLayout(root.get());
        column->setContentsMargins(0, 0, 0, 0);
        navigator = new AppNavigator(root.get());
        navigator->setRoutes(env->routes().table());
        column->addWidget(navigator);
        // The page the chat's pages are opened over (the chat page, in the application).
        navigator->push(new QWidget(), QStringLiteral("/base"));
        ToastUtils::setPresenter(new ToastMessenger(root.get()));
        root->show();
        share = std::make_shared<RecordingShareSheet>();
        pluginRegistry().add<ShareSheet>(share);
        pluginRegistry().add<ScrollingScreenshot>(std::make_shared<WidgetScrollingScreenshot>());
    }
    void TearDown() override {
        EXPECT_TRUE(waitForDetachedWork());
        root.reset();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        ChatPageTest::TearDown();
    }

    void useLanguage(const char* code) {
        QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }

    // A stored chat with `count` messages "m1".."m<count>", a second apart.
    void chatWith(const QString& chatId, int count, Json extra = Json::object()) {
        store(record(chatId, std::move(extra)));
        if (count > 0) seedMessages(chatId, count);
    }
    // The ids of the chat's messages, oldest first.
    std::vector<QString> messageIds(const QString& chatId) {
        std::vector<QString> ids;
        for (const Json& m : QCoro::waitFor(env->stores().chats().getChatMessages(chatId)))
            ids.push_back(jsonText(m, "id"));
        return ids;
    }
    // The contents of a list of messages.
    static std::vector<std::string> contents(const Json& messages) {
        std::vector<std::string> out;
        for (const Json& m : messages) out.push_back(toStd(jsonText(m, "content")));
        return out;
    }
    // Runs a page's task to its end on the application's own event loop (no nested loop, as the
    // application never runs one).
    static void drive(QCoro::Task<void> task, int timeoutMs = 10000) {
        auto done = std::make_shared<bool>(false);
        fireAndForget([](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            co_await std::move(t);
            *flag = true;
        }(std::move(task), done));
        EXPECT_TRUE(waitUntil([done] { return *done; }, timeoutMs));
    }
    template <typename P>
    P* pushRoute(const char* route, const QVariantMap& arguments = {}) {
        return qobject_cast<P*>(navigator->pushNamed(QLatin1String(route), arguments));
    }
    // A horizontal drag across `widget` by `dx`, as a person swipes with the mouse.
    static void drag(QWidget* widget, int dx) {
        const QPoint from(widget->width() / 2, widget->height() / 2);
        const QPoint to = from + QPoint(dx, 0);
        QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + QPoint(dx * step / 4, 0);
            QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(widget, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    std::unique_ptr<QWidget> root;
    AppNavigator* navigator = nullptr;
    std::shared_ptr<RecordingShareSheet> share;
};

}  // namespace vorel::test
