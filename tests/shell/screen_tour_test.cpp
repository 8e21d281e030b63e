// A screenshot tour of the application as a new user meets it, for a person to look at: set
// VOREL_SCREENSHOT_DIR to a folder and run this test; without it the test is skipped. Each
// language (English, Chinese) at phone, tall phone and desktop sizes: the five home tabs, then at
// the tall phone size the role editor (also after Save without an avatar), the new-conversation
// dialog, a chat with a long reply and a code block, an error toast and a tooltip.
#include "chat/ui/chat_detail_page.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "storage/db/db_service.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/role_store.h"
#include "support/core_fixture.h"
#include "support/store_seeds.h"
#include "support/widget_waits.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace vorel;

namespace {

// Runs the application's start-up once per language and window size against a fake window manager,
// and saves what appears as PNG files. Setup stores one API configuration and one role; the test
// then drives the widgets with mouse clicks and polls for each button, dialog or page it needs
// next. The lookups give null when nothing turns up, and the caller then skips that picture
// instead of failing. Little is asserted: the pictures and the logged geometry are the result. All
// passes share one set of preferences and stores, so a pass that opens dialogs and a chat closes
// them again before the next start-up.
class ScreenTourTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        // With the variable unset or empty this returns from SetUp at once and the test body does
        // not run, so neither the window manager nor any stored data is needed.
        if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR to take the tour";
        QDir().mkpath(folder);
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        // The seams returned here are the ones each Startup::run below receives, so the areas must
        // be installed before the first run.
        env->seams() = installAreas(env->context());
        // Consent counts as already given; otherwise the privacy dialog would stand over the home
        // page in the pictures.
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
        AppStores& storage = env->stores();
        // The ids "api1" and "r1" stored here are the ones the chat record in the test refers to.
        // The server address is on this machine, so the tour needs no outside service.
        QCoro::waitFor(
            test::storeApiConfigs(storage.apiConfigs(), Json::array({Json{{"id", "api1"},
                                                                          {"name", "Local server"},
                                                                          {"apiSpec", "openai"},
                                                                          {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                                                          {"apiKey", "sk-tour-1234567890"},
                                                                          {"chatModel", "tour-model"},
                                                                          {"isActive", "true"}}})));
        test::storeRoles(storage.roles(),
                         Json::array({Json{{"id", "r1"}, {"name", "Ada"}, {"first_message", "Hello!"}}}));
    }

    // Renders the widget and its children only, once its layout has settled. A dialog or tooltip
    // that is a window of its own is missing from the application's picture and needs its own
    // call.
    void shoot(QWidget* w, const QString& name) {
        test::waitForLaidOut(w);
        w->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
    // Polls every top-level window for a visible T, with the given object name if there is one,
    // and returns null if the wait ends without a match. With several matches the last one visited
    // wins.
    template <typename T>
    T* visible(const char* name = nullptr) {
        T* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                // A null QString matches any object name, while an empty one that is not null
                // would not.
                QList<T*> all = top->findChildren<T*>(name ? QLatin1String(name) : QString());
                // findChildren leaves out the widget it is called on, so a top-level window that
                // is itself a T is added by hand. That skips the name filter, which is why the
                // name is compared again below.
                if (auto* self = qobject_cast<T*>(top)) all.prepend(self);
                for (T* w : all)
                    if (w->isVisible() && (!name || w->objectName() == QLatin1String(name))) found = w;
            }
            return found != nullptr;
        });
        return found;
    }

    static QWidget* modal() {
        test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; });
        return QApplication::activeModalWidget();
    }

    QString folder;
    std::shared_ptr<test::FakeWindowManager> wm;
};

}  // namespace

TEST_F(ScreenTourTest, EveryScreenAtEverySizeInBothLanguages) {
    for (const char* lang : {"en", "zh"}) {
        // Written before the run because start-up takes its language from this preference.
        env->preferences().setString("selected_locale", QString::fromLatin1(lang));
        for (const QSize size : {QSize(360, 640), QSize(400, 800), QSize(1000, 700)}) {
            QCoro::waitFor(Startup::run(env->context(), env->seams()));
            auto* app = qobject_cast<MyApp*>(wm->content());
            ASSERT_NE(app, nullptr);
            app->resize(size);
            app->show();
            auto* home = qobject_cast<MyHomePage*>(app->navigator()->currentPage());
            ASSERT_NE(home, nullptr);
            // Language and size go into every file name, as in "en_400x800_tab0.png", so no pass
            // overwrites another's pictures.
            const QString prefix = QStringLiteral("%1_%2x%3_").arg(QLatin1String(lang)).arg(size.width()).arg(size.height());
            for (int tab = 0; tab < HomeTabs::Count; ++tab) {
                QTest::mouseClick(home->tabButton(tab), Qt::LeftButton);
                // A tab's page is built when it is first shown, and loads then.
                test::waitForContent(home->tabPage(tab));
                shoot(app, prefix + QStringLiteral("tab%1").arg(tab));
            }
            // The dialogs and the chat are taken at one size only, so once per language; the other
            // two sizes end with the tabs.
            if (size != QSize(400, 800)) continue;

            // The role editor, then Save without an avatar: the message shows on the editor.
            QTest::mouseClick(home->tabButton(HomeTabs::Roles), Qt::LeftButton);
            if (auto* add = visible<QToolButton>("roleAddButton")) {
                QTest::mouseClick(add, Qt::LeftButton);
                if (auto* create = visible<QPushButton>("addRoleCreate")) {
                    QTest::mouseClick(create, Qt::LeftButton);
                    if (QWidget* editor = modal()) {
                        shoot(editor, prefix + QStringLiteral("role_editor"));
                        if (auto* save = editor->findChild<QPushButton*>(QStringLiteral("roleSave"))) {
                            QTest::mouseClick(save, Qt::LeftButton);
                            shoot(editor, prefix + QStringLiteral("role_editor_saved_without_avatar"));
                        }
                        // The picture shows the dialog alone, so its place over the application
                        // can only be read from this log line.
                        qWarning() << "role editor" << editor->geometry() << "over" << app->geometry();
                        editor->close();
                    }
                }
            }
            // Background work begun by the editor ends here, before the next step changes the page
            // under it.
            test::waitForDetachedWork();

            // The new-conversation dialog from the chat list.
            QTest::mouseClick(home->tabButton(HomeTabs::Chat), Qt::LeftButton);
            if (auto* add = visible<QToolButton>("chatListAdd")) {
                QTest::mouseClick(add, Qt::LeftButton);
                if (QWidget* dialog = modal()) {
                    shoot(dialog, prefix + QStringLiteral("new_conversation"));
                    qWarning() << "new conversation" << dialog->geometry() << "over" << app->geometry();
                    dialog->close();
                }
            }
            test::waitForDetachedWork();

            // A chat with a long reply and a code block.
            Json record = {{"id", "tour"},
                           {"title", "Tour"},
                           {"created_at", "2026-12-01T10:00:00.000"},
                           {"updated_at", "2026-12-01T10:00:00.000"},
                           {"role", {{"id", "r1"}, {"name", "Ada"}}},
                           {"api", {{"id", "api1"}, {"name", "Local server"}, {"chatModel", "tour-model"}}}};
            AppStores& storage = env->stores();
            // Both languages save under the id "tour". The messages below must use the same id to
            // belong to this chat.
            QCoro::waitFor(storage.chats().saveChatMetaData(record));
            QString reply = QStringLiteral("Here is a **long** answer.\n\n");
            // Gives "Paragraph 1" to "Paragraph 6" with no line break between them, so they render
            // as one long wrapped paragraph.
            for (int i = 0; i < 6; ++i)
                reply += QStringLiteral("Paragraph %1 explains one more step of the plan in plain words. ").arg(i + 1);
            reply += QStringLiteral(
                "\n\n```cpp\nint main() { return computeTheAnswerWithAVeryLongFunctionName(42, \"and a long "
                "argument\"); }\n```\n\n- one\n- two\n");
            const Json messages = Json::array({
                Json{{"role", "user"}, {"content", "Explain the plan, with code."}, {"timestamp", "2026-12-01T10:00:01.000"}},
                Json{{"role", "assistant"}, {"content", toStd(reply)}, {"timestamp", "2026-12-01T10:00:02.000"}},
            });
            QCoro::waitFor(env->stores().chats().saveChatMessages(QStringLiteral("tour"), messages));
            // Removes a toast left by the earlier steps, which would otherwise cover part of the
            // plain chat picture.
            ToastUtils::clearSnackBars();
            openChatPage(env->context(), record);
            // The cast gives null until the chat page is on top. The other conditions keep the
            // picture from catching a page that is still loading or has not yet scrolled to its
            // starting position.
            test::waitUntil([app] {
                auto* chat = qobject_cast<ChatDetailPage*>(app->navigator()->currentPage());
                return chat && chat->servicesReady() && !chat->isInitialLoading() && chat->initialScrollDone();
            });
            shoot(app, prefix + QStringLiteral("chat"));
            ToastUtils::showError(pickText("可能原因：网络连接问题，请检查网络状态后重试\nConnection refused",
                                           "Possible reason: network connection problem, please check your network "
                                           "status and try again\nConnection refused"));
            QToolTip::showText(app->mapToGlobal(QPoint(60, 40)), pickText("回到底部", "Scroll to bottom"), app);
            shoot(app, prefix + QStringLiteral("chat_error_toast"));
            // QTipLabel is a private class of Qt, so the tooltip is recognised by its class name
            // instead of a cast.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) shoot(w, prefix + QStringLiteral("tooltip"));
            // Toast, chat page and background work are all gone before the next start-up puts up
            // its root view.
            ToastUtils::clearSnackBars();
            app->navigator()->pop();
            test::waitForDetachedWork();
        }
    }
}
