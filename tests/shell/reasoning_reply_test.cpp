// A person's chat with a model served by an OpenAI-compatible server that streams its model's
// reasoning beside the answer (a "reasoning_content" field), in the application as vorel starts it: the
// reasoning shows at once as the reply's folded thinking section, with its spinner while it
// streams; the answer follows below it; the stored reply keeps the thinking, and neither the next
// request nor the memory index carries it. With VOREL_SCREENSHOT_DIR set, the screens are saved
// at 400x800 in English and Chinese for a person to look at.
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/fold_header.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "chat/ui/views/think_widget.h"
#include "chat/turn/chat_session_state.h"
#include "core/l10n.h"
#include "core/ui/app_navigator.h"
#include "storage/db/db_service.h"
#include "storage/message_manager.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "support/app_world.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QDir>
#include <QInputMethodEvent>
#include <QTest>
#include <QTextEdit>

using namespace vorel;

namespace {

QByteArray delta(const char* field, const QString& text, bool finish = false) {
    Json chunk{{"choices", Json::array({{{"index", 0}, {"delta", {{field, toStd(text)}}}, {"finish_reason", nullptr}}})}};
    if (finish) chunk["choices"][0]["finish_reason"] = "stop";
    return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
}

// Typing as a person does: key by key, or, for Chinese, the text an input method commits.
void type(QTextEdit* field, const QString& text) {
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 128;
    if (ascii) return QTest::keyClicks(field, text);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(field, &commit);
}

// The bubble of the list's last message, its text rendered now rather than at its next frame.
ChatBubble* lastBubble(ChatMessageList* list) {
    const Json& shown = list->args().messages;
    ChatBubble* bubble = shown.empty() ? nullptr : list->bubbleForMessage(int(shown.size()) - 1);
    if (bubble && bubble->textView()) bubble->textView()->flush();
    return bubble;
}

// Whether every box from the bubble's text up to the list has taken the height its content asks
// for: what a person sees a frame later.
bool laidOut(ChatBubble* bubble, ChatMessageList* list) {
    for (QWidget* box = bubble->textView(); box && box != list->viewport(); box = box->parentWidget())
        if (box->height() != (box->hasHeightForWidth() ? box->heightForWidth(box->width()) : box->sizeHint().height()))
            return false;
    return true;
}

// Folds the thinking section in or out as a person does, with a click on its header.
void clickHeader(ThinkWidget* section) {
    auto* header = section->findChild<FoldHeader*>();
    ASSERT_NE(header, nullptr);
    QTest::mouseClick(header, Qt::LeftButton);
}

// A picture of the window, when VOREL_SCREENSHOT_DIR names a folder for them.
void shoot(const test::AppWorld& world, const char* language, const QString& name) {
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    world.grab(QStringLiteral("%1/%2_400x800_%3.png").arg(folder, QLatin1String(language), name));
}

// A start in `language` by a person who set up the model server's API configuration earlier (no
// start-up notice asks for one).
test::AppWorld::Options startWith(const char* language, const QString& baseUrl) {
    test::AppWorld::Options options;
    options.language = QString::fromLatin1(language);
    options.beforeStart = [baseUrl](test::TestEnv& env) {
        const Json config = {{"id", "api1"},           {"name", "Reasoner"},        {"apiSpec", "openai"},
                             {"apiBaseUrl", toStd(baseUrl)}, {"apiKey", "sk-reason"}, {"chatModel", "reasoner-1"},
                             {"isActive", "true"}};
        QCoro::waitFor(test::storeApiConfigs(env.stores().apiConfigs(), Json::array({config})));
    };
    return options;
}

// Sends what is typed with Ctrl+Enter.
void send(ChatDetailPage* page, const QString& text) {
    QTextEdit* field = page->inputBox()->field();
    field->setFocus(Qt::MouseFocusReason);
    type(field, text);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
}

}  // namespace

TEST(ReasoningReplyTest, TheModelsReasoningShowsAsThinkingWhileItStreamsAndIsKeptOutOfWhatGoesBack) {
    for (const char* language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        const bool chinese = QByteArray(language) == "zh";
        const auto pick = [chinese](const char* zh, const char* en) {
            return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
        };
        const QStringList reasoning =
            chinese ? QStringList{"旅人问今晚的潮水。", "潮汐表上写着六点涨潮，", "所以回答：六点。"}
                              : QStringList{"The traveller asks about tonight's tide. ", "The tide table says high water ",
                                            "is at six, so: six."};
        const QString answer = pick("今晚六点涨潮，**灯塔**会亮着。", "High water is at six tonight; the **lighthouse** will be lit.");
        const QString reasoningText = reasoning.join(QString());

        test::LoopbackHttpServer server;
        server.setHandler([&](const test::LoopbackHttpServer::Request& r) {
            if (!r.path().endsWith("/chat/completions")) return test::LoopbackHttpServer::Response::text("", 404);
            QList<QByteArray> wire;
            if (server.requests().size() == 1) {
                wire << "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null},"
                        "\"finish_reason\":null}]}\n\n";
                for (const QString& piece : reasoning) wire << delta("reasoning_content", piece);
                wire << delta("content", answer.left(8)) << delta("content", answer.mid(8), true) << "data: [DONE]\n\n";
            } else {
                wire << delta("content", pick("不客气。", "You are welcome."), true) << "data: [DONE]\n\n";
            }
            auto response = test::LoopbackHttpServer::Response::sse(wire);
            response.pauseMs = 1;
            // The first reply is held after its reasoning: the bubble is looked at while it thinks.
            if (server.requests().size() == 1) response.holdAfter = 1 + int(reasoning.size());
            return response;
        });
        test::AppWorld world(startWith(language, server.url(QStringLiteral("/v1"))));
        ASSERT_TRUE(world.started());
        world.putRole(Json{{"id", "r1"}, {"name", toStd(pick("守塔人", "Keeper"))}});
        world.addChat(QStringLiteral("tides"), pick("潮汐", "Tides"), QStringLiteral("r1"), QStringLiteral("api1"),
                      Json{{"persistent_memory_enabled", true}});
        ChatDetailPage* page = world.openChatFromList(QStringLiteral("tides"));
        ASSERT_NE(page, nullptr);
        send(page, pick("今晚几点涨潮？", "When is high water tonight?"));

        // While the model reasons: a folded "Thinking" section with its spinner, and no answer yet.
        ChatMessageList* list = page->messageList();
        ThinkWidget* thinking = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            ChatBubble* bubble = lastBubble(list);
            thinking = bubble ? bubble->findChild<ThinkWidget*>() : nullptr;
            return server.heldStreams() == 1 && thinking && thinking->bodyText().startsWith(reasoningText) &&
                   laidOut(bubble, list);
        })) << "held: " << server.heldStreams();
        EXPECT_TRUE(thinking->isStreaming());
        EXPECT_FALSE(thinking->isExpanded()) << "a thinking section starts folded";
        EXPECT_EQ(thinking->headerText(), pick("内心独白", "Thinking"));
        shoot(world, language, QStringLiteral("reasoning_streaming"));
        clickHeader(thinking);
        EXPECT_TRUE(thinking->isExpanded());
        ASSERT_TRUE(test::waitUntil([&] { return laidOut(lastBubble(list), list); }));
        shoot(world, language, QStringLiteral("reasoning_streaming_open"));

        // The answer arrives: the section stops streaming and folds, the answer is shown below it.
        server.release();
        ASSERT_TRUE(test::waitUntil([&] { return !page->state().isRequesting; }));
        ThinkWidget* done = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            ChatBubble* bubble = lastBubble(list);
            done = bubble ? bubble->findChild<ThinkWidget*>() : nullptr;
            return done && !done->isStreaming() && bubble->textView()->content().endsWith(answer) &&
                   laidOut(bubble, list);
        }));
        EXPECT_FALSE(done->isExpanded()) << "the section folds when the answer comes";
        EXPECT_EQ(done->bodyText(), reasoningText);
        shoot(world, language, QStringLiteral("reasoning_done"));
        clickHeader(done);
        ASSERT_TRUE(test::waitUntil([&] { return laidOut(lastBubble(list), list); }));
        shoot(world, language, QStringLiteral("reasoning_done_open"));

        // Stored as thinking before the answer, as a reply with a think block is.
        const Json stored = QCoro::waitFor(page->state().messageManager->getAllMessages());
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(jsonText(stored[1], "content"),
                  QStringLiteral("<think>") + reasoningText + QStringLiteral("</think>") + answer);

        // The next request carries the answer without the thinking.
        send(page, pick("谢谢！", "Thanks!"));
        ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2 && !page->state().isRequesting; }));
        const Json sent = parseJson(server.requests()[1].body).value_or(Json());
        bool answerSent = false;
        for (const Json& m : sent["messages"]) {
            const QString content = jsonText(m, "content");
            EXPECT_FALSE(content.contains(reasoning[1])) << content.toStdString();
            if (jsonText(m, "role") == QLatin1String("assistant") && content == answer) answerSent = true;
        }
        EXPECT_TRUE(answerSent) << sent.dump();

        // The memory index holds the answer's words and none of the thinking's.
        const QString id = jsonText(stored[1], "id");
        Json indexed;
        ASSERT_TRUE(test::waitUntil([&] {
            indexed = QCoro::waitFor(world.stores().database().query(
                QStringLiteral("SELECT processed_content FROM fts_messages_v5 WHERE message_id = ?1"),
                {Json(toStd(id))}));
            return indexed.is_array() && !indexed.empty();
        }));
        const QString words = jsonText(indexed[0], "processed_content");
        EXPECT_TRUE(words.contains(pick("灯塔", "lighthouse"))) << words.toStdString();
        EXPECT_FALSE(words.contains(pick("潮汐表", "table"))) << words.toStdString();
    }
}

// The same for an answer that comes whole (the chat does not stream) and in agent mode, where the
// answer comes from the agent's turn: the reasoning is the reply's thinking and stays out of the
// next request.
TEST(ReasoningReplyTest, AWholeAnswerAndAnAgentsAnswerKeepTheirReasoningAsThinkingToo) {
    const QString reasoning = QStringLiteral("Six, says the tide table.");
    const QString answer = QStringLiteral("High water is at six.");
    test::LoopbackHttpServer server;
    server.setHandler([&](const test::LoopbackHttpServer::Request& r) {
        const bool streamed = r.body.contains("\"stream\":true");
        if (server.requests().size() % 2 == 0) {
            if (!streamed)
                return test::LoopbackHttpServer::Response::json(R"({"choices":[{"message":{"content":"You are welcome."}}]})");
            return test::LoopbackHttpServer::Response::sse({delta("content", QStringLiteral("You are welcome."), true),
                                                            "data: [DONE]\n\n"});
        }
        if (!streamed) {
            Json whole{{"choices", Json::array({{{"index", 0},
                                                 {"message", {{"role", "assistant"},
                                                              {"reasoning_content", toStd(reasoning)},
                                                              {"content", toStd(answer)}}},
                                                 {"finish_reason", "stop"}}})}};
            return test::LoopbackHttpServer::Response::json(QByteArray::fromStdString(whole.dump()));
        }
        auto response = test::LoopbackHttpServer::Response::sse(
            {delta("reasoning_content", reasoning.left(5)), delta("reasoning_content", reasoning.mid(5)),
             delta("content", answer, true), "data: [DONE]\n\n"});
        response.pauseMs = 1;
        return response;
    });
    test::AppWorld world(startWith("en", server.url(QStringLiteral("/v1"))));
    ASSERT_TRUE(world.started());
    world.putRole(Json{{"id", "r1"}, {"name", "Keeper"}});
    const struct {
        const char* name;
        bool agent;
        Json chat;
    } modes[] = {
        {"whole answer", false, Json{{"stream_enabled", false}}},
        {"agent mode", true, Json::object()},
    };
    int n = 0;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        server.clearRequests();
        const QString apiId = QStringLiteral("api%1").arg(n);
        Json api = world.useModelServer(server.url(QStringLiteral("/v1")), apiId, QStringLiteral("reasoner-1"));
        if (mode.agent) {
            api["agentMode"] = "true";
            ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(world.stores().apiConfigs(), Json::array({api}))));
        }
        const QString chatId = QStringLiteral("whole%1").arg(n++);
        world.addChat(chatId, QStringLiteral("Tides %1").arg(n), QStringLiteral("r1"), apiId, mode.chat);
        world.navigator()->popUntil(QStringLiteral("/"));
        ChatDetailPage* page = world.openChatFromList(chatId);
        ASSERT_NE(page, nullptr);
        send(page, QStringLiteral("When is high water?"));

        ChatMessageList* list = page->messageList();
        ThinkWidget* thinking = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            ChatBubble* bubble = page->state().isRequesting ? nullptr : lastBubble(list);
            thinking = bubble ? bubble->findChild<ThinkWidget*>() : nullptr;
            return thinking && !thinking->isStreaming() && bubble->textView()->content().endsWith(answer);
        }));
        clickHeader(thinking);
        EXPECT_EQ(thinking->bodyText(), reasoning);
        ASSERT_TRUE(test::waitUntil([&] { return laidOut(lastBubble(list), list); }));
        shoot(world, "en", QString::fromLatin1(mode.name).replace(u' ', u'_') + QStringLiteral("_done_open"));
        const Json stored = QCoro::waitFor(page->state().messageManager->getAllMessages());
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(jsonText(stored[1], "content"), QStringLiteral("<think>") + reasoning + QStringLiteral("</think>") + answer);

        send(page, QStringLiteral("Thanks!"));
        ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 2 && !page->state().isRequesting; }));
        const QString sent = QString::fromUtf8(server.requests()[1].body);
        EXPECT_TRUE(sent.contains(answer)) << sent.toStdString();
        EXPECT_FALSE(sent.contains(QStringLiteral("tide table"))) << sent.toStdString();
    }
}
