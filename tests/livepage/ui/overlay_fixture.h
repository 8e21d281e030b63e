#pragma once

#include "livepage/web/live_page_overlay_dialog.h"
#include "shell/app_context.h"
#include "storage/chat_services.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QVariant>
#include <memory>

namespace vorel::test {

// A LivePage overlay on a real web view over the test's world, and a way to await a page promise.
class OverlayTest : public AppTest {
protected:
    void SetUp() override {
        // The web view draws in software here: there is no GPU on the machines the tests run on.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        AppTest::SetUp();
    }
    LivePageOverlayDialog& open(LivePageOverlayInputs inputs, std::optional<QColor> color = QColor(0xFFD4AF37)) {
        LivePageOverlayDialog::Services services{
            env->context().chat().stores, [color] { return color; }, {}};
        overlay = std::make_unique<LivePageOverlayDialog>(std::move(inputs), std::move(services));
        overlay->resize(800, 1000);
        overlay->show();
        return *overlay;
    }
    LivePageOverlayDialog& openHtml(const QString& html, Json data = Json::object(), QString chatId = {}) {
        return open({QStringLiteral("t"), QStringLiteral("Test"), html, std::move(data), std::move(chatId), {}, {}});
    }

    // The page's value of a JavaScript expression that may be a promise, as JSON; none when it
    // never settles.
    std::optional<Json> evaluate(const QString& expression, int timeoutMs = kEventWaitMs) {
        const QString slot = QStringLiteral("__t%1").arg(++m_calls);
        overlay->runJavaScript(
            QStringLiteral("window.%1 = undefined; Promise.resolve().then(function(){ return (%2); })"
                           ".then(function(v){ window.%1 = JSON.stringify(v === undefined ? null : v); },"
                           " function(e){ window.%1 = JSON.stringify({rejected: String(e)}); }); 0")
                .arg(slot, expression),
            nullptr);
        // The answers arrive on the page's own time: they write into state that outlives this call.
        auto result = std::make_shared<std::optional<Json>>();
        waitUntil(
            [&] {
                auto answered = std::make_shared<bool>(false);
                overlay->runJavaScript(QStringLiteral("window.%1 === undefined ? null : window.%1").arg(slot),
                                       [answered, result](const QVariant& v) {
                                           *answered = true;
                                           if (v.isValid() && !v.isNull() && v.typeId() == QMetaType::QString)
                                               *result = parseJson(v.toString());
                                       });
                waitUntil([&] { return *answered; });
                return result->has_value();
            },
            timeoutMs);
        return *result;
    }
    // Waits until the page's bridge answers (the page has loaded and its channel is up).
    bool waitForBridge() {
        if (!waitUntil([&] { return overlay->webView() != nullptr && !overlay->isLoading(); })) return false;
        return evaluate(QStringLiteral("window.vorel.kv.get('__ping')")).has_value();
    }

    void TearDown() override {
        overlay.reset();
        AppTest::TearDown();
    }

    std::unique_ptr<LivePageOverlayDialog> overlay;

private:
    int m_calls = 0;
};

}  // namespace vorel::test
