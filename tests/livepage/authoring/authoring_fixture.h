#pragma once

#include "core/toast_utils.h"
#include "livepage/live_page_manager.h"
#include "platform/share_sheet.h"
#include "platform/url_launcher.h"
#include "shell/app_context.h"
#include "storage/chat_services.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "support/core_fixture.h"
#include "support/dialog_answers.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"
#include "support/store_seeds.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <memory>

namespace vorel::test {

// The LivePage pages over a fresh world: the application's navigator and toasts, a file picker
// that answers what the test chose, a share sheet and URL launcher that record, and a loopback
// model server behind the active API configuration.
class AuthoringTest : public RolesTest {
protected:
    void SetUp() override {
        // The preview's web view draws in software: there is no GPU where the tests run.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        RolesTest::SetUp();
        share = std::make_shared<FakeShareSheet>();
        pluginRegistry().add<ShareSheet>(share);
        launcher = std::make_shared<FakeUrlLauncher>();
        pluginRegistry().add<UrlLauncher>(launcher);
        server = std::make_unique<LoopbackHttpServer>();
        // The home page underneath, as in the application: a page that saves can pop itself.
        nav->push(new QWidget());
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        server.reset();
        RolesTest::TearDown();
    }

    AppStores& storage() const { return env->stores(); }
    LivePageManager manager() const { return LivePageManager(storage().livePages()); }

    void storeConfigs(Json configs) {
        EXPECT_TRUE(QCoro::waitFor(test::storeApiConfigs(storage().apiConfigs(), std::move(configs))));
    }
    Json modelConfig(const char* id, bool vision = false) const {
        Json c{{"id", id},          {"name", std::string("Config ") + id},
               {"apiSpec", "openai"}, {"apiKey", "sk-test"},
               {"apiBaseUrl", toStd(server->url("/v1"))}, {"chatModel", "chat-model"},
               {"isActive", "true"}};
        if (vision) {
            c["visionModel"] = "vision-model";
            c["visionApiUrl"] = toStd(server->url("/vision/v1"));
            c["visionApiKey"] = "sk-vision";
        }
        return c;
    }
    // The server answers every chat completion with `content`.
    void answerWith(const QString& content) {
        server->setHandler([content](const LoopbackHttpServer::Request&) {
            Json body{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", toStd(content)}}}}})}};
            return LoopbackHttpServer::Response::json(QByteArray::fromStdString(body.dump()));
        });
    }

    static QString toast() { return ToastUtils::rememberedText().value_or(QString()); }

    std::shared_ptr<FakeShareSheet> share;
    std::shared_ptr<FakeUrlLauncher> launcher;
    std::unique_ptr<LoopbackHttpServer> server;
};

}  // namespace vorel::test
