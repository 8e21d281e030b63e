#pragma once

#include "core/async.h"
#include "core/ui/app_routes.h"
#include "core/ui/crop_dialog.h"
#include "core/ui/textarea_with_full_screen.h"
#include "core/ui/toast_widget.h"
#include "roles/ui/role_config_dialog.h"
#include "roles/ui/roles_routes.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/prompt_store.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/roles_fixture.h"
#include "support/store_seeds.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <memory>

namespace vorel::test {

// Every toast text shown while it lives, passed on to the presenter that was installed.
class ToastLog final : public ToastPresenter {
public:
    ToastLog() : m_inner(ToastUtils::presenter()) { ToastUtils::setPresenter(this); }
    ~ToastLog() override { ToastUtils::setPresenter(m_inner); }
    void present(const Toast& toast) override {
        texts << toast.text;
        if (m_inner) m_inner->present(toast);
    }
    void hideCurrent() override {
        if (m_inner) m_inner->hideCurrent();
    }
    QStringList texts;

private:
    ToastPresenter* m_inner;
};

// The role tools against a loopback OpenAI-compatible server (chat completions, image generation
// and the pictures it names), with one active API configuration pointing at it.
class AssistsTest : public RolesTest {
protected:
    using Response = LoopbackHttpServer::Response;
    using Handler = std::function<LoopbackHttpServer::Response(const LoopbackHttpServer::Request&)>;

    void SetUp() override {
        RolesTest::SetUp();
        // A page beneath, as the home screen is in the application (the top page never pops).
        nav->push(new QLabel(QStringLiteral("home")), QStringLiteral("/"));
        // The pages as the composition root registered them for this world.
        for (const char* route : {routes::kRoleUpdateAI, routes::kImageToCard})
            nav->registerRoute(QString::fromLatin1(route), env->routes().table().value(QString::fromLatin1(route)));
        server.setHandler([this](const LoopbackHttpServer::Request& r) {
            if (r.path().endsWith(QLatin1String("/chat/completions")) && chat) return chat(r);
            if (r.path().endsWith(QLatin1String("/messages")) && chat) return chat(r);
            if (r.path().endsWith(QLatin1String("/images/generations")) && images) return images(r);
            if (r.path() == QLatin1String("/pic.png")) {
                LoopbackHttpServer::Response picture;
                picture.headers << qMakePair(QByteArray("Content-Type"), QByteArray("image/png"));
                picture.body = pngBytes();
                return picture;
            }
            return LoopbackHttpServer::Response::text("not found", 404);
        });
    }
    void TearDown() override {
        for (auto* crop : window->findChildren<CropDialog*>()) crop->reject();
        // An editor left with a translation, an import or an accepted update in its fields asks
        // before dropping them, as it does for a person: the test's edits are dropped.
        const bool asks = m_editor && m_editor->isVisible() && m_editor->hasUnsavedChanges();
        for (auto* dialog : window->findChildren<QDialog*>())
            if (dialog->isVisible()) dialog->reject();
        if (asks) EXPECT_TRUE(press<QMessageBox>("roleDiscard", QStringLiteral("roleDiscardDialog")));
        EXPECT_TRUE(waitForDetachedWork());
        m_editor.reset();
        RolesTest::TearDown();
    }

    // The active configuration: OpenAI-compatible on the loopback server, merged with `extra`.
    Json useConfig(const Json& extra = Json::object()) {
        Json c{{"id", "cfg-1"},
               {"name", "Loopback"},
               {"apiSpec", "openai"},
               {"apiKey", "sk-main"},
               {"apiBaseUrl", toStd(server.url("/v1"))},
               {"chatModel", "chat-model"},
               {"isActive", "true"}};
        for (const auto& [k, v] : extra.items()) c[k] = v;
        EXPECT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({c}))));
        return c;
    }
    void useOverrides(const Json& overrides) {
        EXPECT_TRUE(test::storeCustomPrompts(env->stores().prompts(), overrides));
    }

    static LoopbackHttpServer::Response chatReply(const QString& content) {
        Json body = Json::parse(R"({"choices":[{"index":0,"message":{"role":"assistant"},"finish_reason":"stop"}]})");
        body["choices"][0]["message"]["content"] = toStd(content);
        return LoopbackHttpServer::Response::json(QByteArray::fromStdString(body.dump()));
    }
    // A whole answer of a server that also sends its model's reasoning.
    static LoopbackHttpServer::Response reasoningReply(const QString& reasoning, const QString& content) {
        Json body = Json::parse(R"({"choices":[{"index":0,"message":{"role":"assistant"},"finish_reason":"stop"}]})");
        body["choices"][0]["message"]["reasoning_content"] = toStd(reasoning);
        body["choices"][0]["message"]["content"] = toStd(content);
        return LoopbackHttpServer::Response::json(QByteArray::fromStdString(body.dump()));
    }
    // The last message's text of a chat request.
    static QString userText(const LoopbackHttpServer::Request& r) {
        const Json body = bodyOf(r.body);
        const Json& last = body["messages"].back();
        return last["content"].is_string() ? toQ(last["content"].get<std::string>()) : QString();
    }
    static QString systemText(const LoopbackHttpServer::Request& r) {
        const Json body = bodyOf(r.body);
        return toQ(body["messages"][0]["content"].get<std::string>());
    }
    QList<LoopbackHttpServer::Request> requestsTo(const char* pathEnd) const {
        QList<LoopbackHttpServer::Request> out;
        for (const auto& r : server.requests())
            if (r.path().endsWith(QLatin1String(pathEnd))) out << r;
        return out;
    }

    static QByteArray pngBytes(QSize size = {64, 96}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // An editor over the window, shown as the role list shows it, on `initial` (none: a new role).
    RoleConfigDialog* openEditor(std::optional<Json> initial = std::nullopt) {
        m_editor = std::make_unique<RoleConfigDialog>(
            env->stores(), std::move(initial), [this](const Json& role) { submitted.push_back(role); }, window.get());
        m_editor->setWindowModality(Qt::WindowModal);
        m_editor->show();
        return m_editor.get();
    }

    QString toast() const { return ToastUtils::rememberedText().value_or(QString()); }
    bool waitForToast(const QString& text) {
        return waitUntil([&] { return toast() == text; });
    }
    // Presses the button of that name in the visible dialog of that type.
    template <typename D>
    bool press(const char* button, const QString& dialogName = {}) {
        auto* dialog = waitForVisible<D>(dialogName);
        if (!dialog) return false;
        auto* b = dialog->template findChild<QPushButton*>(QString::fromLatin1(button));
        if (!b) return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }

    LoopbackHttpServer server;
    Handler chat;
    Handler images;
    std::vector<Json> submitted;
    std::unique_ptr<RoleConfigDialog> m_editor;
};

}  // namespace vorel::test
