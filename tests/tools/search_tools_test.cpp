/*
 * Checks the calculator, the calendar tools, the chat message query and the photo search through
 * their JSON answers. The calculator works on its arguments alone, the message query reads
 * messages that the test appends to the store first, and the photo search talks to a local server
 * whose reply the test sets before each call. Failures come back as an "error" text in the answer,
 * so the tests compare texts and don't expect exceptions.
 */
#include "tools_fixture.h"

#include "storage/chat_meta_manager.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_store.h"
#include "support/loopback_http_server.h"

using namespace vorel;
using test::LoopbackHttpServer;

namespace {

using SearchToolsTest = test::ToolsTest;

}  // namespace

TEST_F(SearchToolsTest, TheCalculator) {
    const AgentTool calculator = tools->createCalculatorTool();
    struct Row {
        const char* arguments;
        const char* answer;
    };
    // Operands are answered as doubles, so 2 is shown as 2.0 in the expression. A result that is
    // no finite number becomes null but still counts as a success: -8 to the power 0.5 has no real
    // value, and 10 to the power 400 exceeds the range of a double. The square root ignores b in
    // its expression yet lists it among the operands, hence [9.0,2.0]. A missing operand, a zero
    // divisor, a negative root, an unknown operation and a text in place of a number each have
    // their own error.
    const Row rows[] = {
        {R"({"operation":"add","a":2,"b":3})",
         R"({"result":5.0,"expression":"2.0 + 3.0","operation":"add","operands":[2.0,3.0],"success":true})"},
        {R"({"operation":"multiply","a":15,"b":27})",
         R"({"result":405.0,"expression":"15.0 × 27.0","operation":"multiply","operands":[15.0,27.0],"success":true})"},
        {R"({"operation":"divide","a":1,"b":4})",
         R"({"result":0.25,"expression":"1.0 ÷ 4.0","operation":"divide","operands":[1.0,4.0],"success":true})"},
        {R"({"operation":"sqrt","a":9,"b":2})",
         R"({"result":3.0,"expression":"√9.0","operation":"sqrt","operands":[9.0,2.0],"success":true})"},
        {R"({"operation":"power","a":-8,"b":0.5})",
         R"({"result":null,"expression":"-8.0 ^ 0.5","operation":"power","operands":[-8.0,0.5],"success":true})"},
        {R"({"operation":"power","a":10,"b":400})",
         R"({"result":null,"expression":"10.0 ^ 400.0","operation":"power","operands":[10.0,400.0],"success":true})"},
        {R"({"operation":"subtract","a":0.1})",
         R"({"error":"Calculation failed: Invalid argument(s): Subtraction requires two numbers","success":false})"},
        {R"({"operation":"divide","a":1,"b":0})",
         R"({"error":"Calculation failed: Invalid argument(s): Divisor cannot be zero","success":false})"},
        {R"({"operation":"sqrt","a":-1})",
         R"({"error":"Calculation failed: Invalid argument(s): Cannot calculate square root of negative number","success":false})"},
        {R"({"operation":"modulo","a":1,"b":2})",
         R"({"error":"Calculation failed: Invalid argument(s): Unsupported operation: modulo","success":false})"},
        {R"({"operation":"add","a":"2","b":3})",
         R"({"error":"Calculation failed: argument \"a\" must be a number, not a text","success":false})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(call(calculator, row.arguments), Json::parse(row.answer));
    }
    // The three calendar tools can be created on the desktop too, and give this error when they
    // are called.
    for (const AgentTool& calendar :
         {tools->createCalendarReadTool(), tools->createCalendarWriteTool(), tools->createListCalendarsTool()})
        EXPECT_EQ(call(calendar, "{}")["error"],
                  "Calendar integration is not available on desktop platforms. This feature is only supported on "
                  "Android and iOS.");
}

TEST_F(SearchToolsTest, QueryChatMessagesKeepsTheNewestMatchesInTheAskedOrder) {
    QCoro::waitFor(env->chatList().addChatRecord(Json{{"id", "c1"}, {"title", "t"}}));
    AppStores& storage = env->stores();
    // Minutes are padded to two digits, 7 becoming "07", so the timestamps sort the same way as
    // text and as time. Message 0 is the oldest and message 29 the newest.
    for (int i = 0; i < 30; ++i)
        QCoro::waitFor(storage.chats().appendChatMessage(
            "c1",
            Json{{"role", "user"},
                 {"content", toStd(QStringLiteral("a Dragon number %1").arg(i))},
                 {"timestamp", toStd(QStringLiteral("2024-05-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')))}}));
    // The newest message of the chat doesn't hold the word "dragon", so it must not take one of
    // the places in the searches for it.
    QCoro::waitFor(storage.chats().appendChatMessage(
        "c1", Json{{"role", "user"}, {"content", "100% sure"}, {"timestamp", "2024-05-02T10:00:00.000"}}));
    const AgentTool query = tools->createDatabaseQueryTool("c1");
    // The lower-case keyword finds "Dragon", so case doesn't matter. No limit is given and 20 of
    // the 30 matches come back: the newest are picked first, numbers 10 to 29, and only then put
    // in the asked order.
    const Json oldest = call(query, R"({"keyword":"dragon","order":"oldest"})");
    ASSERT_EQ(oldest["total_found"], 20) << oldest.dump();
    EXPECT_EQ(oldest["total_matches"], 30) << "every message holding the word is counted";
    EXPECT_EQ(oldest["results"][0]["content"], "a Dragon number 10") << "the 20 newest, oldest first";
    EXPECT_EQ(oldest["results"][19]["content"], "a Dragon number 29");
    EXPECT_EQ(call(query, R"({"keyword":"dragon","limit":0})")["total_found"], 20) << "a limit below 1 is the default";
    // Without an order the newest match comes first, so number 29 leads.
    EXPECT_EQ(call(query, R"({"keyword":"dragon","limit":3})")["results"][0]["content"], "a Dragon number 29");
    // total_matches counts the matches in the chat whatever the limit is, unlike total_found,
    // which counts the returned results.
    EXPECT_EQ(call(query, R"({"keyword":"dragon","limit":50})")["total_matches"], 30);
    EXPECT_EQ(call(query, R"({"keyword":"100%"})")["total_matches"], 1);
    EXPECT_EQ(call(query, R"({"keyword":"   "})")["error"], "Search keyword cannot be empty");
    EXPECT_EQ(call(query, R"({"keyword":"' OR 1=1 --"})")["total_found"], 0) << "the keyword is a bound value";
    // The tool is bound to its chat, so one made for c2 sees none of the messages of c1.
    EXPECT_EQ(call(tools->createDatabaseQueryTool("c2"), R"({"keyword":"dragon"})")["total_found"], 0);
}

TEST_F(SearchToolsTest, ThePhotoSearchSendsItsKeyInAHeaderAndShapesTheAnswer) {
    LoopbackHttpServer photos;
    QByteArray answer;
    int status = 200;
    // The handler holds answer and status by reference, so setting them before a call is enough to
    // change the next reply.
    photos.setHandler(
        [&](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::json(answer, status); });
    // Replaces the tool service of the fixture with one that uses the local address. The search
    // tool has to be created after this, or it would belong to the earlier service.
    makeTools(QUrl(photos.url()));
    const AgentTool search = tools->createUnsplashSearchTool(QStringLiteral("secret-key"));

    // Each photo tries one fallback. p1 has a null description and takes its alt text; p2 has an
    // empty one and no alt text, so it is titled "Untitled Image"; p3 has no image address and is
    // left out. So two images are returned, while the total stays the 42 the server reported.
    answer = R"({"total":42,"results":[
        {"id":"p1","description":null,"alt_description":"a red fox","urls":{"regular":"https://img/1","thumb":"https://img/1t"},
         "user":{"name":"Ann","links":{"html":"https://u/ann"}},"links":{"download_location":"https://d/1"}},
        {"id":"p2","description":"","urls":{"regular":"https://img/2"},"user":{"name":"Bo"},"links":{}},
        {"id":"p3","description":"third","urls":{},"user":{},"links":{}}]})";
    const Json found = call(search, R"({"query":"红 fox","count":2})");
    const auto request = photos.lastRequest();
    EXPECT_EQ(request.path(), "/search/photos");
    // The count becomes per_page, and the keywords are percent-encoded as UTF-8 with the blank as
    // %20.
    EXPECT_EQ(request.target, "/search/photos?page=1&per_page=2&lang=zh-Hans&query=%E7%BA%A2%20fox");
    EXPECT_EQ(request.header("authorization"), "Client-ID secret-key");
    EXPECT_FALSE(QString::fromUtf8(request.target).contains("secret-key"));
    ASSERT_EQ(found["images"].size(), 2u) << found.dump();
    // Fields are renamed for the model: the regular size becomes url, the profile page author_url
    // and the download location download_url.
    EXPECT_EQ(found["images"][0], Json::parse(R"({"id":"p1","url":"https://img/1","thumb_url":"https://img/1t",
        "description":"a red fox","author":"Ann","author_url":"https://u/ann","download_url":"https://d/1"})"));
    EXPECT_EQ(found["total"], 42);
    EXPECT_EQ(found["message"],
              "Found 2 images (total 42) - Search: 红 fox\n\n- a red fox\n  Image URL: https://img/1\n  "
              "Author: Ann\n\n- Untitled Image\n  Image URL: https://img/2\n  Author: Bo");

    // Finding nothing is a success with an empty list, and the answer repeats the query.
    answer = R"({"total":0,"results":[]})";
    EXPECT_EQ(
        call(search, R"({"query":"nothing","count":0})"),
        Json::parse(
            R"({"message":"No images found for \"nothing\"","images":[],"total":0,"query":"nothing","success":true})"));
    EXPECT_TRUE(photos.lastRequest().query().contains("per_page=3")) << "a count below 1 is the default";

    answer = R"({"errors":["OAuth error: The access token is invalid"]})";
    status = 401;
    // The error names the HTTP status and leaves out the server's own text. The whole answer is
    // searched for the key, because it ends up in the model's conversation.
    const Json refused = call(search, R"({"query":"fox"})");
    EXPECT_EQ(refused["error"], "Image search failed: HTTP 401");
    EXPECT_FALSE(QString::fromStdString(refused.dump()).contains("secret-key"));
    EXPECT_EQ(call(search, R"({"query":" "})")["error"], "Search keywords cannot be empty");
}
