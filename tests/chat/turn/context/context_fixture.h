#pragma once

#include "support/turn_fixture.h"

#include "chat/turn/chat_context_debug.h"
#include "chat/turn/context_assembler.h"
#include "chat/turn/knowledge_recall.h"
#include "chat/turn/turn_regex_rules.h"
#include "core/global_localization_service.h"
#include "prompt/prompt_templates.h"
#include "storage/db/db_service.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/knowledge_book_store.h"
#include "storage/stores/preference_value_store.h"
#include "storage/stores/prompt_store.h"
#include "storage/vector_book_cache.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

namespace vorel::test {

// The turn fixture with a fixed clock, English texts, and helpers for building the context:
// messages, stored prompt settings, knowledge books with their side files and an embeddings
// endpoint on loopback that answers every query with the same vector.
class ContextTest : public TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        GlobalLocalizationService::instance().reset();
        PromptTemplates::setLanguageProbe([] { return false; });
        PromptTemplates::clearCache();
        PromptTemplates::setClock([] { return QDateTime(QDate(2024, 5, 1), QTime(9, 30, 15)); });
        VectorBookCache::clear();
        ChatContextDebug::clear();
        embeddings.setHandler([this](const LoopbackHttpServer::Request&) {
            Json data = Json::array();
            data.push_back(Json{{"embedding", queryVector}, {"index", 0}});
            return LoopbackHttpServer::Response::json(QByteArray::fromStdString(Json{{"data", data}}.dump()));
        });
    }
    void TearDown() override {
        PromptTemplates::setClock({});
        PromptTemplates::setLanguageProbe({});
        PromptTemplates::clearCache();
        VectorBookCache::clear();
        TurnTest::TearDown();
    }

    static Json message(const char* role, const QString& content, const QString& id = {}) {
        Json m = Json{{"role", role}, {"content", toStd(content)}, {"timestamp", "2024-05-01T09:00:00.000"}};
        if (!id.isEmpty()) m["id"] = toStd(id);
        return m;
    }
    // `count` history messages "h1".."hN" (padded to `length` characters when given), ids "1".."N",
    // then the message to answer.
    static Json conversation(int count, const QString& current, int length = 0) {
        Json list = Json::array();
        for (int i = 1; i <= count; ++i) {
            QString text = QStringLiteral("h%1").arg(i);
            if (length > 0) text = text.leftJustified(length, QLatin1Char('.'));
            list.push_back(message(i % 2 ? "user" : "assistant", text, QString::number(i)));
        }
        list.push_back(message("user", current));
        return list;
    }

    Json build(const Json& messages) {
        auto task = engine->context().getContextMessages(state().chatRecord, messages);
        return QCoro::waitFor(std::move(task));
    }
    // The message of the error the build ends with, "" when it succeeds.
    QString buildFailure(const Json& messages) {
        auto wrap = [](QCoro::Task<Json> t) -> QCoro::Task<QString> {
            try {
                co_await std::move(t);
            } catch (const std::exception& e) {
                co_return QString::fromUtf8(e.what());
            }
            co_return QString();
        };
        return QCoro::waitFor(wrap(engine->context().getContextMessages(state().chatRecord, messages)));
    }

    static QStringList contents(const Json& context) {
        QStringList out;
        for (const Json& e : context) out << jsonText(e, "content");
        return out;
    }

    void setGlobalSystemPrompt(const QString& text) {
        state().stores->preferences().saveSystemPrompt(text, 10, 10000, false, 0.7);
    }
    void setInjectedPrompts(const Json& prompts) {
        ASSERT_TRUE(test::storeInjectedPrompts(state().stores->prompts(), prompts));
    }
    void setOverrides(const Json& overrides) { test::storeCustomPrompts(state().stores->prompts(), overrides); }

    // A knowledge book `name` whose side file holds the given segments.
    void writeBook(const QString& name, const QList<QPair<QString, std::vector<double>>>& segments) {
        QCoro::waitFor(state().stores->knowledgeBooks().createEmptyKnowledgeBook(name));
        Json chunks = Json::array();
        for (const auto& [content, vector] : segments)
            chunks.push_back(Json{{"content", toStd(content)}, {"embeddings", vector}});
        QCoro::waitFor(state().stores->knowledgeBooks().saveVectorizedContent(name, chunks));
    }
    QString sideFilePath(const QString& name) const {
        return env->documentsPath() + "/vectorBook/" + name + ".vector.json";
    }

    // A role with `books` enabled and an API configuration whose embeddings go to the loopback server,
    // the main address's own host (so the main key goes with them).
    Json knowledgeChat(const QString& books, const QString& threshold = QStringLiteral("0.5"), int maxRecall = 5) {
        return Json{{"role",
                     {{"name", "Alice"},
                      {"enabled_knowledge_books", toStd(books)},
                      {"similarity_threshold", toStd(threshold)},
                      {"max_recall_count", std::to_string(maxRecall)}}},
                    {"api",
                     {{"id", "api1"},
                      {"name", "Test API"},
                      {"apiKey", "sk-test"},
                      {"apiBaseUrl", toStd(embeddings.url("/v1"))},
                      {"chatModel", "m1"},
                      {"embeddingModel", "emb-1"},
                      {"embeddingApiUrl", toStd(embeddings.url("/v1"))}}},
                    {"enable_time_prompt", false}};
    }

    static bool logged(const QString& line) { return ThinkingLog::logs().contains(line); }

    LoopbackHttpServer embeddings;
    std::vector<double> queryVector{1.0, 0.0};
};

}  // namespace vorel::test
