#include "voice/voice_call_context.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/preference_value_store.h"
#include "voice_fixture.h"

#include "plugins/json_preference_store.h"
#include "storage/chat_services.h"
#include "shell/app_context.h"
#include "support/task_failure.h"

using namespace vorel;
using namespace vorel::test;

namespace {

class VoiceCallContextTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        server.setHandler([this](const LoopbackHttpServer::Request&) {
            ++embeddingCalls;
            return LoopbackHttpServer::Response::json(R"({"data":[{"index":0,"embedding":[1,0]}]})");
        });
    }
    AppStores& storage() const { return env->stores(); }
    Json run(const Json& record, const Json& messages, const Json& apiExtra = Json::object()) {
        VoiceCallContext context(record, api(apiExtra), env->chat().stores);
        context.loadChatConfigs();
        context.initializeKnowledgeSettings();
        Json out;
        auto collect = [&]() -> QCoro::Task<void> { out = co_await context.getContextMessages(messages); };
        EXPECT_EQ(failureOf(collect()), "");
        return out;
    }
    // A book whose chunks lie at the given similarities to the query vector [1, 0].
    void book(const QString& name, const QList<double>& similarities) {
        QDir().mkpath(env->documentsPath() + "/vectorBook");
        Json chunks = Json::array();
        for (double s : similarities)
            chunks.push_back(Json{{"content", toStd(name + QStringLiteral(" %1").arg(s))},
                                  {"embeddings", Json::array({s, std::sqrt(1 - s * s)})}});
        ASSERT_EQ(failureOf(storage().knowledgeBooks().saveVectorizedContent(name, chunks)), "");
    }
    static QStringList roles(const Json& messages) {
        QStringList out;
        for (const Json& m : messages) out << jsonText(m, "role");
        return out;
    }

    int embeddingCalls = 0;
    const Json said = Json::array({Json{{"role", "user"}, {"content", "Hello"}},
                                   Json{{"role", "assistant"}, {"content", "<think>hm</think>Hi!"}},
                                   Json{{"role", "user"}, {"content", "What is the capital?"}}});
};

TEST_F(VoiceCallContextTest, SystemPromptsHistoryAndBudget) {
    env->preferences().setString("system_prompt", "Global for {{char}}");
    const Json role{{"name", "Mia"}, {"system_prompt", ""}, {"personality", "kind"}};
    const Json record{{"role", role}, {"system_prompt", "Chat for {{user}}"}, {"enable_time_prompt", false}};

    // Role play off: prompts unevaluated, the role's not sent, the reply's thinking removed.
    Json messages = run(record, said);
    ASSERT_EQ(roles(messages), (QStringList{"system", "system", "system", "user", "assistant", "user"}));
    EXPECT_EQ(jsonText(messages[1], "content"), "Global for {{char}}");
    EXPECT_EQ(jsonText(messages[2], "content"), "Chat for {{user}}");
    EXPECT_EQ(jsonText(messages[4], "content"), "Hi!");

    // Role play on: evaluated; an empty role system prompt adds nothing; no "desp", no personality.
    Json playing = record;
    playing["role_play_enabled"] = true;
    messages = run(playing, said);
    EXPECT_EQ(jsonText(messages[1], "content"), "Global for Mia");
    EXPECT_EQ(jsonText(messages[3], "content"), "Chat for User");
    for (const Json& m : messages) EXPECT_FALSE(jsonText(m, "content").contains("kind"));

    // History count 0: not even the words just spoken.
    env->preferences().setInt("history_count", 0);
    EXPECT_EQ(roles(run(record, said)), (QStringList{"system", "system", "system"}));

    // A budget below the system text: no history at all.
    env->preferences().setInt("history_count", 10);
    env->preferences().setInt("max_tokens", 20);
    EXPECT_EQ(roles(run(record, said)), (QStringList{"system", "system", "system"}));

    // The budget counts characters: room for the last two messages only.
    qint64 systemChars = 0;
    for (const Json& m : run(record, Json::array())) systemChars += jsonText(m, "content").size();
    env->preferences().setInt("max_tokens", systemChars + qint64(QString("What is the capital?").size() + 3));
    messages = run(record, said);
    EXPECT_EQ(roles(messages).mid(3), (QStringList{"assistant", "user"}));
}

TEST_F(VoiceCallContextTest, KnowledgeBooksAddTheBestMatchesLast) {
    book("alpha", {0.99, 0.95, 0.9, 0.85, 0.6});
    book("beta", {0.97, 0.93, 0.7, 0.65, 0.55});
    const Json role{{"name", "Mia"}, {"enabled_knowledge_books", "alpha,beta"}, {"max_recall_count", "5"}};
    const Json record{{"role", role}, {"enable_time_prompt", false}};
    const Json messages = run(record, said, Json{{"embeddingModel", "embed-1"}});
    EXPECT_EQ(embeddingCalls, 1);
    const Json& last = messages.back();
    EXPECT_EQ(jsonText(last, "role"), "system");
    const QString text = jsonText(last, "content");
    EXPECT_TRUE(text.startsWith("Based on the user's question")) << text.toStdString();
    // Each book gives at most 5 / 2 + 1 = 3 matches; the best 5 of the 6 go in, best first.
    const auto lines = [](const QString& t) { return t.mid(t.indexOf("- ")).split('\n', Qt::SkipEmptyParts); };
    EXPECT_EQ(lines(text),
              (QStringList{"- alpha 0.99", "- beta 0.97", "- alpha 0.95", "- beta 0.93", "- alpha 0.9"}));
    EXPECT_EQ(jsonText(messages[messages.size() - 2], "content"), "What is the capital?");

    // A book name that would leave the books' folder is skipped; the others still count.
    Json strayRole = role;
    strayRole["enabled_knowledge_books"] = "../x,alpha";
    Json stray = record;
    stray["role"] = strayRole;
    EXPECT_EQ(lines(jsonText(run(stray, said, Json{{"embeddingModel", "embed-1"}}).back(), "content")),
              (QStringList{"- alpha 0.99", "- alpha 0.95", "- alpha 0.9"}));

    // Without an embedding model there is no search at all.
    embeddingCalls = 0;
    EXPECT_EQ(jsonText(run(record, said).back(), "role"), "user");
    EXPECT_EQ(embeddingCalls, 0);
}

}  // namespace
