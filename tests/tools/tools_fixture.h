/*
 * Sets up a tool service on a fresh test world and offers a short way to call a tool and wait for
 * its answer. Name lookups go to a table in the fixture instead of the network. Locale and
 * localization are process-wide singletons, so they are reset around a test to keep one test's
 * language out of the next.
 */
#pragma once

#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "storage/chat_services.h"
#include "storage/path_utils.h"
#include "support/qt_printers.h"
#include "support/test_env.h"
#include "tools/tool_service.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QHostAddress>

namespace vorel::test {

// A world with its tool service; the guarded fetcher resolves names from `hosts` (an address that
// is not listed does not resolve), the photo search goes to `imageSearch`.
class ToolsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QCoro::waitFor(PathUtils::init());
        GlobalLocalizationService::instance().reset();
        makeTools();
    }
    void TearDown() override {
        // The service works on the stores of the test world, so it has to go before the base class
        // takes that world down.
        tools.reset();
        LocaleService::instance().reset();
        GlobalLocalizationService::instance().reset();
        AppTest::TearDown();
    }

    void makeTools(QUrl imageSearch = QUrl(QStringLiteral("https://api.unsplash.com"))) {
        ToolService::Options options;
        // The table is read at each lookup, so a test may fill hosts after the service is made.
        // The inner lambda captures nothing and takes the addresses as a parameter, which the
        // coroutine keeps as its own copy.
        options.resolver = [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
            return [](QList<QHostAddress> found) -> QCoro::Task<QList<QHostAddress>> {
                co_return found;
            }(hosts.value(host));
        };
        options.imageSearchEndpoint = imageSearch;
        tools = std::make_unique<ToolService>(env->chat().stores, options);
    }

    static Json call(const AgentTool& tool, const Json& arguments) { return QCoro::waitFor(tool.handler(arguments)); }
    static Json call(const AgentTool& tool, const char* arguments) { return call(tool, Json::parse(arguments)); }

    static void useChinese() {
        QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("zh")));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    }

    QHash<QString, QList<QHostAddress>> hosts;
    std::unique_ptr<ToolService> tools;
};

}  // namespace vorel::test
