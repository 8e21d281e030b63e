// The screens that show web content come from the web library, which this binary does not link (as
// the application, which loads App without it): the browser's route and a LivePage load it the first
// time they open, and what they open is the real screen of that library.
#include "support/chat_tab_fixture.h"

#include "browser/ui/browser_routes.h"
#include "core/async.h"
#include "core/ui/app_routes.h"
#include "livepage/ui/live_page_overlay.h"
#include "shell/app_context.h"

#include <QApplication>
#include <QDialog>
#include <QFile>

using namespace vorel;

namespace {

bool webLibraryLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libAppWeb.so");
}

QDialog* shownLivePage() {
    for (QWidget* w : QApplication::allWidgets())
        if (qstrcmp(w->metaObject()->className(), "vorel::LivePageOverlayDialog") == 0 && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

class WebScreensTest : public test::ChatTabTest {
protected:
    void SetUp() override {
        // The web view draws in software here: there is no GPU on the machines the tests run on.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        ChatTabTest::SetUp();
    }
};

}  // namespace

TEST_F(WebScreensTest, ALivePageAndTheBrowserLoadTheWebLibraryWhenTheyFirstOpen) {
    ASSERT_FALSE(webLibraryLoaded()) << "this binary must not link the web library, or the loading is not tested";

    LivePageOverlayInputs inputs;
    inputs.slug = QStringLiteral("hello");
    inputs.name = QStringLiteral("Hello");
    inputs.htmlCode = QStringLiteral("<p>hello</p>");
    LivePageOverlayServices services{env->context().chat().stores, [] { return std::optional<QColor>(); }, {}};
    fireAndForget(openLivePageOverlay(nav, std::move(inputs), std::move(services)));
    ASSERT_TRUE(test::waitUntil([] { return shownLivePage() != nullptr; }));
    EXPECT_TRUE(webLibraryLoaded());
    shownLivePage()->reject();
    ASSERT_TRUE(test::waitForDetachedWork()) << "the overlay's opening ends when it is closed";

    const auto browser = env->routes().table().value(QLatin1String(routes::kBrowser));
    ASSERT_TRUE(browser);
    nav->registerRoute(QLatin1String(routes::kBrowser), browser);
    QWidget* page = nav->pushNamed(QLatin1String(routes::kBrowser));
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->metaObject()->className(), "vorel::BrowserPage");
    nav->pop();
}
