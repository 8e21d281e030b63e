/*
 * Checks the agent tools that save, list and generate live pages, and the one that generates
 * images, through the JSON they return and what they leave in storage. A loopback HTTP server
 * stands in for the model: the stored API configuration points at it, and each test sets the
 * answer it gives next. The steps inside a test build on one another, since later calls update or
 * read what earlier ones stored, so their order matters.
 */
#include "tools_fixture.h"

#include "livepage/live_page_manager.h"
#include "storage/chat_meta_manager.h"
#include "storage/image_cache_service.h"
#include "storage/path_utils.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/live_page_store.h"
#include "support/ai_test_support.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

class LivePageToolsTest : public test::ToolsTest {
protected:
    // Reads through a new manager over the environment's store, so a test sees what a tool stored
    // and not what it reported. The result is empty when no page has the slug.
    std::optional<LivePageConfig> page(const QString& slug) {
        return QCoro::waitFor(LivePageManager(env->stores().livePages()).getLivePageBySlug(slug));
    }
    // The one API configuration, active, at the loopback model server.
    void configure(const LoopbackHttpServer& server, Json extra = Json::object()) {
        Json api{{"id", "api1"},
                 {"name", "Local"},
                 {"apiSpec", "openai"},
                 {"apiKey", "sk-img"},
                 {"apiBaseUrl", toStd(server.url("/v1"))},
                 {"chatModel", "m1"},
                 {"isActive", "true"}};
        // Keys in `extra` replace the defaults above, so {"isActive": "false"} stores the same
        // endpoint and key as an inactive configuration.
        for (auto it = extra.begin(); it != extra.end(); ++it) api[it.key()] = it.value();
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(env->stores().apiConfigs(), Json::array({api}))));
    }
    // Encodes a real 4 by 4 red image, so the bytes carry the signature of the format. WEBP needs
    // Qt's plugin for it; without that the result is empty.
    static QByteArray picture(const char* format) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    static QString cachedFile(const Json& result) {
        const QString path = toQ(result["images"][0].get<std::string>());
        return ImageCacheService::cacheFolder() + QLatin1Char('/') +
               path.mid(QStringLiteral("rel://image_cache/").size());
    }
};

// Wraps the text as a chat completion reply, where it sits at choices[0].message.content.
QByteArray chatAnswer(const QString& content) {
    return QByteArray::fromStdString(
        Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", toStd(content)}}}}})}}.dump());
}

}  // namespace

TEST_F(LivePageToolsTest, SaveCreatesUpdatesAndKeepsWhatItIsNotGiven) {
    const AgentTool save = tools->createUpsertLivePageTool();
    // The capitals make this slug invalid. The same slug in lower case is accepted by the next
    // call, so that call still creates the page.
    EXPECT_EQ(call(save, R"({"slug":"My-Page","name":"n","html_code":"<p>"})")["error"], "Invalid slug format");
    EXPECT_EQ(call(save, R"({"slug":"my-page","name":"Mine","html_code":"<p>1</p>","icon":"🌙"})"),
              Json::parse(R"({"message":"LivePage created","slug":"my-page","success":true})"));
    ASSERT_TRUE(page("my-page"));
    // The call gave an icon but no show_icon, so this pins the default for a new page.
    EXPECT_TRUE(page("my-page")->showIcon);
    EXPECT_EQ(call(save, R"({"slug":"my-page","name":"Renamed","html_code":"<p>2</p>"})")["message"],
              "LivePage updated");
    EXPECT_EQ(page("my-page")->icon, QStringLiteral("🌙")) << "an icon not given is kept";
    EXPECT_EQ(page("my-page")->name, "Renamed");
    EXPECT_EQ(call(save, R"({"slug":"x","name":"n"})")["error"], "argument \"html_code\" is required");

    const Json list = call(tools->createGetLivePageListTool(), "{}");
    EXPECT_EQ(list["count"], 1);
    EXPECT_EQ(list["livepages"][0], Json::parse(R"({"slug":"my-page","name":"Renamed","description":null})"));
    const Json detail = call(tools->createGetLivePageDetailTool(), R"({"slug":"my-page"})");
    EXPECT_EQ(detail["livepage"]["html_code"], "<p>2</p>");
    // The detail reports the flag as the number 1, while the stored configuration holds it as a
    // bool.
    EXPECT_EQ(detail["livepage"]["show_icon"], 1);
    EXPECT_EQ(call(tools->createGetLivePageDetailTool(), R"({"slug":"none"})")["error"], "LivePage not found");
}

TEST_F(LivePageToolsTest, APageWrittenByTheModelIsParsedAndSaved) {
    LoopbackHttpServer model;
    QString reply;
    // The handler holds `reply` by reference, so each assignment below changes what the next tool
    // call receives without a new handler.
    model.setHandler(
        [&reply](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::json(chatAnswer(reply)); });
    configure(model);
    const AgentTool byPrompt = tools->createLivePageByPromptTool();

    // The upper-case TRUE and the line breaks around the HTML are deliberate: the stored HTML is
    // compared without those breaks further down.
    reply =
        "<VOrelLivePageName>Clock</VOrelLivePageName><VOrelLivePageSlug>clock</VOrelLivePageSlug>"
        "<VOrelLivePageIcon>⏰</VOrelLivePageIcon><VOrelLivePageShowIcon>TRUE</VOrelLivePageShowIcon>"
        "<VOrelLivePageHtmlCode>\n<div>tick</div>\n</VOrelLivePageHtmlCode><VOrelLivePageNote>n</VOrelLivePageNote>";
    EXPECT_EQ(call(byPrompt, R"({"prompt":"a clock","base_slug":"missing"})")["message"],
              "LivePage created successfully");
    const Json sent = test::bodyOf(model.lastRequest().body);
    EXPECT_EQ(sent["model"], "m1");
    EXPECT_TRUE(QString::fromStdString(sent["messages"][0]["content"].get<std::string>()).contains("VOrelLivePageSlug"))
        << "an unknown base slug uses the generator prompt";
    EXPECT_EQ(model.lastRequest().header("authorization"), "Bearer sk-img");
    ASSERT_TRUE(page("clock"));
    EXPECT_EQ(page("clock")->htmlCode, "<div>tick</div>");

    // An update: an empty HTML keeps the stored one, a missing icon clears it, "yes" leaves showIcon.
    reply =
        "<VOrelLivePageSlug>clock</VOrelLivePageSlug><VOrelLivePageHtmlCode></VOrelLivePageHtmlCode>"
        "<VOrelLivePageShowIcon>yes</VOrelLivePageShowIcon>";
    EXPECT_EQ(call(byPrompt, R"({"prompt":"smaller","base_slug":"clock"})")["message"],
              "LivePage updated successfully");
    const Json modifier = test::bodyOf(model.lastRequest().body);
    // The match is on compact JSON, with no space after the colon, so it also depends on how the
    // page is serialised into the prompt.
    EXPECT_TRUE(
        QString::fromStdString(modifier["messages"][0]["content"].get<std::string>()).contains(R"("slug":"clock")"))
        << "the modifier prompt carries the current page";
    EXPECT_EQ(page("clock")->htmlCode, "<div>tick</div>");
    EXPECT_EQ(page("clock")->icon, QString());
    EXPECT_TRUE(page("clock")->showIcon);

    // With no tags there is nothing to save, and the raw answer comes back in ai_response.
    reply = "no tags at all";
    EXPECT_EQ(
        call(byPrompt, R"({"prompt":"x"})"),
        Json::parse(
            R"({"error":"Failed to generate LivePage from AI response","ai_response":"no tags at all","success":false})"));
    // One recognised tag is enough to get past that failure. The missing slug then reads as empty
    // and is refused by the format check.
    reply = "<VOrelLivePageName>x</VOrelLivePageName>";
    EXPECT_EQ(call(byPrompt, R"({"prompt":"x"})"),
              Json::parse(R"({"error":"Invalid slug format","slug":"","success":false})"));
}

TEST_F(LivePageToolsTest, GeneratedImagesLandInTheImageCacheOnlyWhenTheyArePictures) {
    LoopbackHttpServer service;
    Json imageAnswer;
    // One server plays both parts: it answers generation requests with `imageAnswer` and serves
    // the picture that the third row's answer links to.
    service.setHandler([&](const LoopbackHttpServer::Request& r) {
        if (r.path() == "/files/pic.jpg") {
            auto response = LoopbackHttpServer::Response::text(picture("JPG"), 200, "image/jpeg");
            return response;
        }
        return LoopbackHttpServer::Response::json(QByteArray::fromStdString(imageAnswer.dump()));
    });
    // The chat's copy of its configuration carries no key: the tool fills it in from the secure store.
    configure(service, Json{{"isActive", "false"}});
    // The record must be stored before the call, because the tool is created for chat c1. The only
    // stored configuration is inactive, so no active one could supply the endpoint.
    Json chat{{"id", "c1"},
              {"title", "t"},
              {"api", ApiConfigStore::withoutApiKeys(QCoro::waitFor(env->stores().apiConfigs().getApiConfigs())[0])}};
    QCoro::waitFor(env->chatList().addChatRecord(chat));
    const AgentTool generate = tools->createImageGenerationTool("c1");

    struct Row {
        const char* name;
        Json answer;
        const char* extension;
    };
    const QString webp = QString::fromLatin1(picture("WEBP").toBase64());
    // Each row is one form an answer can take, with the file extension expected for it. In the
    // second, the head "data:x" names no image type, so .png cannot come from there.
    const Row rows[] = {
        {"a data URL", {{"data", Json::array({{{"url", toStd("data:image/webp;base64," + webp)}}})}}, ".webp"},
        {"Base64 with a data-URL head",
         {{"data",
           Json::array({{{"b64_json", toStd("data:x;base64," + QString::fromLatin1(picture("PNG").toBase64()))}}})}},
         ".png"},
        {"an address on the configured endpoint",
         {{"data", Json::array({{{"url", toStd(service.url("/files/pic.jpg"))}}})}},
         ".jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        imageAnswer = row.answer;
        const Json result = call(generate, R"({"prompt":"a red square"})");
        ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
        const QString file = cachedFile(result);
        EXPECT_TRUE(file.endsWith(QLatin1String(row.extension))) << file.toStdString();
        EXPECT_FALSE(QImage(file).isNull());
        // Other users of the machine must have neither read nor write access to a cached picture.
        EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    }
    // Index 0 is the first row's generation request. The last request would be the wrong one here,
    // as the third row ends with the download of its picture.
    EXPECT_EQ(test::bodyOf(service.requests()[0].body)["prompt"], "a red square");
    EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer sk-img");

    // Comparing the file count before and after also catches a file left behind by a call that
    // reports failure.
    const qsizetype before = QDir(ImageCacheService::cacheFolder()).entryList(QDir::Files).size();
    imageAnswer =
        Json{{"data", Json::array({{{"b64_json", toStd(QString::fromLatin1(QByteArray("<script>").toBase64()))}}})}};
    EXPECT_EQ(call(generate, R"({"prompt":"x"})")["success"], false) << "bytes that are no picture are not written";
    EXPECT_EQ(QDir(ImageCacheService::cacheFolder()).entryList(QDir::Files).size(), before);
    // Two spaces count as an empty prompt.
    EXPECT_EQ(call(generate, R"({"prompt":"  "})")["error"], "Prompt cannot be empty");
}
