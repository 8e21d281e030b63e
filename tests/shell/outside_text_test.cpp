// Names and messages that come from outside (cards, records, servers) are shown as they stand on
// every screen a person walks through: no label reads them as markup, so an <img> they name is
// never loaded from the disk.
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/elided_label.h"
#include "core/ui/plain_text.h"
#include "settings/ui/settings_routes.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/mcp_server_store.h"
#include "storage/stores/role_store.h"
#include "support/core_fixture.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "tools/ui/mcp_server_form_page.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

using namespace vorel;

namespace {

// Text that any label left at Qt's automatic format would take for markup (a picture that does not
// exist: a label that reads it as markup tries the disk, which is the fault).
const QString kMarker = QStringLiteral("<img src=\"/nonexistent/vorel-probe.png\">");
QString hostile(const char* name) { return kMarker + QString::fromLatin1(name) + QStringLiteral("<b>!</b>"); }

class OutsideTextTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        env->seams() = installAreas(env->context());
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
        AppStores& stores = env->stores();
        QCoro::waitFor(
            test::storeApiConfigs(stores.apiConfigs(), Json::array({Json{{"id", "api1"},
                                                                         {"name", toStd(hostile("Api"))},
                                                                         {"apiSpec", "openai"},
                                                                         {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                                                         {"apiKey", "sk-walk-1234567890"},
                                                                         {"chatModel", "walk-model"},
                                                                         {"isActive", "true"}}})));
        test::storeRoles(stores.roles(), Json::array({Json{{"id", "r1"}, {"name", toStd(hostile("Role"))}}}));
        test::storeMasks(stores.roles(),
                         Json::array({Json{{"id", "m1"}, {"name", toStd(hostile("Mask"))}, {"isActive", "true"}}}));
    }

    // Every visible label, and every tooltip, that holds the marker: none may interpret it.
    int checkLabels(const char* where) {
        int seen = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            QList<QWidget*> all = top->findChildren<QWidget*>();
            all.prepend(top);
            for (QWidget* w : all) {
                if (!w->isVisible()) continue;
                if (const QString tip = w->toolTip(); tip.contains(kMarker))
                    ADD_FAILURE() << where << ": tooltip of " << w->objectName().toStdString() << " reads " << tip.toStdString() << " as markup";
                // Draws its text itself, as plain text: it cannot interpret markup.
                if (auto* elided = qobject_cast<ElidedLabel*>(w);
                    elided && elided->text().contains(QStringLiteral("vorel-probe"))) {
                    ++seen;
                    continue;
                }
                auto* label = qobject_cast<QLabel*>(w);
                if (!label || !label->text().contains(QStringLiteral("vorel-probe"))) continue;
                ++seen;
                const bool rich = label->textFormat() == Qt::RichText ||
                                  (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
                // Rich text the application writes itself carries outside text escaped.
                EXPECT_FALSE(rich && label->text().contains(kMarker))
                    << where << ": label " << label->objectName().toStdString() << " interprets " << label->text().toStdString();
            }
        }
        return seen;
    }

    // A picture of the window under $VOREL_SCREENSHOT_DIR (when set), for a person to look at.
    void shoot(QWidget* window, const char* lang, const char* step) {
        const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        window->grab().save(dir + QStringLiteral("/outside_text_%1_%2.png").arg(QLatin1String(lang), QLatin1String(step)));
    }

    MyApp* startApp(const char* lang) {
        env->preferences().setString("selected_locale", QString::fromLatin1(lang));
        QCoro::waitFor(Startup::run(env->context(), env->seams()));
        auto* app = qobject_cast<MyApp*>(wm->content());
        if (app) {
            app->resize(400, 800);
            app->show();
        }
        return app;
    }

    std::shared_ptr<test::FakeWindowManager> wm;
};

}  // namespace

TEST_F(OutsideTextTest, ScreensShowMarkupNamesAsPlainText) {
    for (const char* lang : {"en", "zh"}) {
        MyApp* app = startApp(lang);
        ASSERT_NE(app, nullptr);
        auto* home = qobject_cast<MyHomePage*>(app->navigator()->currentPage());
        ASSERT_NE(home, nullptr);

        // The role list shows the card's name.
        QTest::mouseClick(home->tabButton(HomeTabs::Roles), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("role list") > 0; })) << "role name shown";
        shoot(app, lang, "roles");
        for (int tab = 0; tab < HomeTabs::Count; ++tab) {
            QTest::mouseClick(home->tabButton(tab), Qt::LeftButton);
            ASSERT_TRUE(test::waitForLaidOut(app));
            checkLabels("home tab");
        }

        // The settings hub: the API configuration card and the active mask's chip.
        app->navigator()->pushNamed(QLatin1String(routes::kSettingsHub));
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("settings hub") >= 2; }))
            << "configuration card and mask chip shown";
        shoot(app, lang, "settings");
        app->navigator()->pop();
        app->navigator()->pushNamed(QLatin1String(routes::kMaskList));
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("mask list") > 0; }));
        app->navigator()->pop();

        // A chat titled with markup, then a server's error in a toast over it.
        const Json record = {{"id", "walk"},
                             {"title", toStd(hostile("Chat"))},
                             {"created_at", "2026-12-01T10:00:00.000"},
                             {"updated_at", "2026-12-01T10:00:00.000"},
                             {"role", {{"id", "r1"}, {"name", toStd(hostile("Role"))}}},
                             {"api", {{"id", "api1"}, {"name", toStd(hostile("Api"))}, {"chatModel", "walk-model"}}}};
        QCoro::waitFor(env->stores().chats().saveChatMetaData(record));
        openChatPage(env->context(), record);
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("chat page") > 0; })) << "chat title shown";
        ToastUtils::showError(QStringLiteral("HTTP 500: ") + hostile("Server"));
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("error toast") >= 2; }));
        shoot(app, lang, "chat_toast");
        ToastUtils::clearSnackBars();
        app->navigator()->pop();

        // An MCP server whose test answers with a markup error.
        test::LoopbackHttpServer server;
        server.setHandler([](const test::LoopbackHttpServer::Request&) {
            return test::LoopbackHttpServer::Response::json(
                QByteArray(R"({"error":{"message":")") + hostile("Mcp").toUtf8().replace('"', "\\\"") + "\"}}", 500);
        });
        auto* form = new McpServerFormPage(env->chat().stores->mcpServers(), std::nullopt);
        app->navigator()->push(form);
        form->findChild<QLineEdit*>(QStringLiteral("mcpFormName"))->setText(hostile("Server"));
        form->findChild<QLineEdit*>(QStringLiteral("mcpFormUrl"))->setText(server.url(QStringLiteral("/mcp")));
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("mcpFormTest")), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return form->testResult().has_value(); }, 30000));
        EXPECT_TRUE(test::waitUntil([&] { return checkLabels("MCP test result") > 0; }));
        shoot(app, lang, "mcp_test");
        app->navigator()->pop();
        wm->setContent(nullptr);
    }
}

// A label left to guess reads a picture that outside text names from the disk; one made or set
// through the plain-text helper shows the text as it stands, and so does a tooltip.
TEST(OutsideRichTextTest, ThePlainTextHelperNeverReadsWhatTheTextNames) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("secret.png"));
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(picture));
    const QString text = QStringLiteral("<img src=\"%1\" width=\"8\" height=\"8\">Name").arg(picture.toHtmlEscaped());
    // Whether the label shows the picture (red pixels on its face).
    const auto showsPicture = [](QLabel& label) {
        label.resize(label.sizeHint());
        const QImage face = label.grab().toImage();
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                if (face.pixelColor(x, y) == QColor(Qt::red)) return true;
        return false;
    };
    QLabel guessing(text);
    EXPECT_TRUE(showsPicture(guessing)) << "the fault the helper is for";
    std::unique_ptr<QLabel> made(plainLabel(text, nullptr));
    EXPECT_FALSE(showsPicture(*made));
    EXPECT_EQ(made->text(), text);
    QLabel set;
    setPlainText(&set, text);
    EXPECT_FALSE(showsPicture(set));
    set.setText(text + QStringLiteral("!"));  // a later text stays plain
    EXPECT_FALSE(showsPicture(set));
    EXPECT_FALSE(plainToolTip(text).contains(QStringLiteral("<img")));
    EXPECT_EQ(plainToolTip(QStringLiteral("Plain name")), QStringLiteral("Plain name"));
}
