/*
 * Checks how MCP server entries are read, written, imported and stored. Configurations go from
 * database rows to McpServerConfig and back, while pasted JSON goes through importMcpServer(),
 * which gives either a server or an error text in the current language. The storage tests follow
 * header values further: the database keeps the names, the secure store keeps the values, and
 * reading a row joins them again. Rows start from one valid sample, so each case shows just the
 * column it changes.
 */
#include "core/global_localization_service.h"
#include "core/l10n.h"
#include "core/locale_service.h"
#include "storage/chat_services.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/mcp_server_store.h"
#include "support/db_test_support.h"
#include "support/task_failure.h"
#include "support/test_env.h"
#include "tools/mcp/mcp_server_config.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace vorel;
using test::sync;

namespace {

// Overrides replace single columns of a valid row. A null override stays in the row as NULL; it
// does not remove the column.
Json row(Json overrides = Json::object()) {
    Json r = {{"id", "s1"},          {"name", "Wiki"},
              {"url", "https://example.org/mcp"},
              {"headers", nullptr},  {"is_active", 1},
              {"created_at", "2024-05-01T10:00:00.000"},
              {"updated_at", "2024-05-02T10:00:00.000"}};
    for (const auto& [k, v] : overrides.items()) r[k] = v;
    return r;
}

TEST(McpServerConfigTest, RowsReadByTheColumnRules) {
    // For rows that cannot be read, `active` and `hasHeaders` are never compared, because
    // fromRow() throws before there is a configuration. Only the number 1 means active: 2 reads as
    // inactive, while the text "1" makes the row unreadable.
    struct Case {
        const char* what;
        Json overrides;
        bool readable;
        bool active;
        bool hasHeaders;
    } cases[] = {
        {"headers NULL", Json::object(), true, true, false},
        {"is_active 2", {{"is_active", 2}}, true, false, false},
        {"is_active as text", {{"is_active", "1"}}, false, false, false},
        {"header value a number", {{"headers", "{\"n\":5}"}}, false, false, false},
        {"headers text", {{"headers", "{\"Authorization\":\"Bearer x\"}"}}, true, true, true},
        {"missing url", {{"url", nullptr}}, false, false, false},
        {"bad time", {{"created_at", "yesterday"}}, false, false, false},
    };
    for (const Case& c : cases) {
        // Both ways out check `readable`, so a row that should throw but does not fails as surely
        // as one that throws unexpectedly.
        try {
            const McpServerConfig config = McpServerConfig::fromRow(row(c.overrides));
            EXPECT_TRUE(c.readable) << c.what;
            EXPECT_EQ(config.isActive, c.active) << c.what;
            EXPECT_EQ(config.headers.has_value(), c.hasHeaders) << c.what;
        } catch (const McpConfigError&) {
            EXPECT_FALSE(c.readable) << c.what;
        }
    }
}

TEST(McpServerConfigTest, RecordFormsRoundTrip) {
    // "b" stands before "a" on purpose: the order of the headers must survive, and sorting would
    // show up in the comparisons below.
    McpServerConfig c = McpServerConfig::fromRow(row({{"headers", "{\"b\":\"2\",\"a\":\"1\"}"}}));
    EXPECT_EQ(c.toRow(), row({{"headers", "{\"b\":\"2\",\"a\":\"1\"}"}}));
    EXPECT_EQ(*c.headers, McpHeaders({{"b", "2"}, {"a", "1"}}));
    // No headers: NULL, never an empty object.
    EXPECT_TRUE(c.copyWith({}, {}, McpHeaders{}, false, c.updatedAt).toRow()["headers"].is_null());

    // 1999 is not a whole number of seconds, so a conversion that drops the milliseconds would be
    // noticed.
    c.createdAt = QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC);
    const Json j = c.toJson();
    EXPECT_EQ(j["createdAt"], 1999);
    QStringList keys;
    // The keys are compared as a list, so their order in the JSON is part of what is fixed here.
    for (const auto& [k, v] : j.items()) keys << toQ(k);
    EXPECT_EQ(keys, QStringList({"id", "name", "url", "headers", "isActive", "createdAt", "updatedAt"}));

    // An argument left as {} keeps the old value. That is unlike the empty McpHeaders{} above,
    // which is a value and clears the headers.
    const McpServerConfig switched = c.copyWith(QStringLiteral("New"), {}, {}, false, c.updatedAt.addDays(1));
    EXPECT_EQ(switched.url, c.url);
    EXPECT_EQ(switched.createdAt, c.createdAt);
    EXPECT_EQ(switched, c);  // equal by id
    EXPECT_EQ(c.toString(), QStringLiteral("McpServerConfig(id: s1, name: Wiki, url: https://example.org/mcp, isActive: true)"));
    // A URL can hold credentials in its user part and its query; neither the password nor the
    // key's value may appear in the printed form.
    c.url = QStringLiteral("https://user:pw@example.org/mcp?key=abc");
    EXPECT_FALSE(c.toString().contains(QStringLiteral("abc")));
    EXPECT_FALSE(c.toString().contains(QStringLiteral("pw")));
}

TEST(McpServerConfigTest, ServerUrlsQualify) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {{"https://example.org/mcp", true}, {"http://127.0.0.1:8000/mcp", true}, {"ftp://example.org/mcp", false},
                 {"http:///mcp", false},           {"not a url", false},                {"ws://example.org", false}};
    for (const Case& c : cases) EXPECT_EQ(mcpServerUrl(QString::fromLatin1(c.url)).has_value(), c.ok) << c.url;
}

// The locale is set before the texts are initialized, and each step is awaited, so messages made
// afterwards come in the new language.
void useLanguage(const char* code) {
    QCoro::waitFor(LocaleService::instance().setLocale(QString::fromLatin1(code)));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
}

class McpImportTest : public test::AppTest {};

TEST_F(McpImportTest, ImportTexts) {
    // The expected errors below are English, so the language must not depend on the machine.
    useLanguage("en");
    struct Case {
        const char* text;
        // Compared as a beginning only, since some messages go on with details such as the JSON
        // parser's own words.
        const char* error;  // "" when it imports
        const char* name;
        const char* url;
        McpHeaders headers;
    } cases[] = {
        {R"({"mcpServers": {}})", "JSON no server config"},
        {"{}", "JSON no server config"},
        {R"({"mcpServers": {"one": {"url": "https://a/mcp"}, "two": {"url": "https://b/mcp"}}})", "", "one", "https://a/mcp"},
        {R"({"a": {"url": "x", "headers": {"n": 5, "b": true}}})", "", "a", "x", {{"n", "5"}, {"b", "true"}}},
        {R"({"a": {"url": "x", "headers": null, "type": "http"}})", "", "a", "x"},
        {"[]", "JSON parse failed: "},
        {R"("text")", "JSON parse failed: "},
        {"not json", "JSON parse failed: "},
        {R"({"a": {"url": 5}})", "JSON parse failed: "},
        {R"({"a": {"url": null}})", "JSON parse failed: "},
        {R"({"a": {"headers": {}}})", "Server \"a\" has no \"url\""},
        {R"({"local": {"command": "npx", "args": []}})", "Server \"local\" runs a local command"},
        {R"({"a": {"url": "x", "headers": {"X-A": "1\r\nEvil: 2"}}})", "The value of header \"X-A\" contains"},
        {R"({"a": {"url": "x", "headers": {"Bad Name": "1"}}})", "Header name \"Bad Name\" contains"},
    };
    for (const Case& c : cases) {
        const McpImportResult r = importMcpServer(QString::fromUtf8(c.text));
        // An empty error text marks a case that must import; otherwise there must be an error and
        // no server.
        if (*c.error) {
            EXPECT_TRUE(r.error.startsWith(QString::fromUtf8(c.error))) << c.text << " -> " << r.error.toStdString();
            EXPECT_FALSE(r.server) << c.text;
            continue;
        }
        ASSERT_TRUE(r.server) << c.text << " -> " << r.error.toStdString();
        EXPECT_EQ(r.server->name, QString::fromUtf8(c.name));
        EXPECT_EQ(r.server->url, QString::fromUtf8(c.url));
        // Headers are compared as text: the number 5 and the value true in the table arrive as "5"
        // and "true". A null "headers" gives the same as leaving it out.
        EXPECT_EQ(r.server->headers, c.headers) << c.text;
    }
    // The name is already known when the bad url is met, so it is returned along with the failure.
    EXPECT_EQ(importMcpServer(R"({"a": {"url": 5}})").nameBeforeFailure, QStringLiteral("a"));
    useLanguage("zh");
    EXPECT_EQ(importMcpServer("{}").error, QStringLiteral("JSON 中未找到服务器配置"));
}

TEST(McpServerConfigTest, HeaderPairsMustBeSafeToSend) {
    // An empty value is allowed, an empty or blank name is not. A colon would end the name early,
    // and a line break in a value would begin another header line.
    struct Case {
        const char* name;
        const char* value;
        bool ok;
    } cases[] = {{"Authorization", "Bearer a b", true}, {"X-Api-Key", "", true}, {" ", "v", false}, {"", "v", false},
                 {"A:B", "v", false},                    {"A", "x\ny", false},  {"Ä", "v", false}};
    for (const Case& c : cases)
        EXPECT_EQ(mcpHeaderProblem(QString::fromUtf8(c.name), QString::fromUtf8(c.value)).isEmpty(), c.ok) << c.name;
    // The NUL is appended by hand because a C string in the table would end at it, and the check
    // would never see it.
    QString withNul = QStringLiteral("a");
    withNul.append(QChar(0));
    EXPECT_FALSE(mcpHeaderProblem(QStringLiteral("A"), withNul).isEmpty());
}

class McpServerStorageTest : public test::AppTest {};

TEST_F(McpServerStorageTest, HeaderValuesLiveInTheKeychainOnly) {
    AppStores& storage = env->stores();
    McpServerConfig c = McpServerConfig::fromRow(row());
    c.headers = McpHeaders{{"Authorization", "Bearer top-secret"}, {"X-Team", "blue"}};
    sync(storage.mcpServers().insertMcpServer(c.toRow()));
    // Inserted second but created earlier, so the order of reading below must come from created_at
    // and not from the order of insertion.
    McpServerConfig older = McpServerConfig::fromRow(row({{"id", "s0"}, {"created_at", "2023-01-01T00:00:00.000"}}));
    sync(storage.mcpServers().insertMcpServer(older.toRow()));

    // The file is read with the sqlite3 program and not through the store, which would put the
    // values back and hide what is really on disk.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {env->stores().database().getDatabasePath(),
                                             QStringLiteral("SELECT id, headers FROM mcp_servers ORDER BY id")});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    const QString dump = QString::fromUtf8(sqlite.readAllStandardOutput());
    // Header names stay in the column with empty values. The s0 row has no headers, and its NULL
    // prints as nothing after the bar.
    EXPECT_EQ(dump, QStringLiteral("s0|\ns1|{\"Authorization\":\"\",\"X-Team\":\"\"}\n"));

    const Json rows = sync(storage.mcpServers().getAllMcpServers());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(jsonText(rows[0], "id"), QStringLiteral("s1"));  // newest first
    EXPECT_EQ(*McpServerConfig::fromRow(rows[0]).headers, *c.headers);

    // Switching the server off leaves its headers alone; removing every header removes the secret.
    sync(storage.mcpServers().updateMcpServer("s1", {{"is_active", 0}}));
    EXPECT_EQ(*McpServerConfig::fromRow(sync(storage.mcpServers().getAllMcpServers())[0]).headers, *c.headers);
    // Both headers of s1 share one entry in the secure store, and s0, which has none, adds no
    // entry.
    EXPECT_EQ(env->secureStore().values.size(), 1);
    // Deleting the row must take the secret along, or it would stay behind with no server to
    // belong to.
    sync(storage.mcpServers().deleteMcpServer("s1"));
    EXPECT_TRUE(env->secureStore().values.isEmpty());
}

TEST_F(McpServerStorageTest, ValuesAreNotStoredInClearWhenTheKeychainFails) {
    // Set before the insert, so the very first attempt to save a value fails.
    env->secureStore().failing = true;
    AppStores& storage = env->stores();
    McpServerConfig c = McpServerConfig::fromRow(row());
    c.headers = McpHeaders{{"Authorization", "Bearer top-secret"}};
    EXPECT_FALSE(test::failureOf(storage.mcpServers().insertMcpServer(c.toRow())).isEmpty());
    // The insert fails as a whole: no row is left, not even one with its header values blanked.
    EXPECT_TRUE(sync(storage.mcpServers().getAllMcpServers()).empty());
}

}  // namespace
