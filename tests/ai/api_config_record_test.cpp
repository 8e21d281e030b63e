/*
 * Follows an API configuration through its forms: editor fields, saved record, stored list,
 * duplicate, export file and QR payload. Records are built from fields with buildRecord and read
 * back with fieldsFrom, while files and QR payloads come in through applyImport, which fills
 * existing fields or refuses the text. Two rules recur: saving trims texts while exporting keeps
 * them as typed, and a key does not follow an address to another host. The storage test uses the
 * stores of the test environment, and the file tests write below its root directory.
 */
#include "ai/api_config.h"
#include "ai/api_config_qr_code.h"
#include "plugins/json_preference_store.h"
#include "storage/provider_presets.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/store_seeds.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace vorel;

namespace {

class ApiConfigRecordTest : public test::AppTest {};

// Keys come in the object's iteration order, so comparing two lists checks order as well as
// presence.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys << toQ(it.key());
    return keys;
}

// Starts from the new defaults and sets a few texts, among them a prompt with a space, "&" and
// "=", which a QR payload has to escape. The duplicate, export and QR image tests share it.
ApiConfigFields filled() {
    ApiConfigFields f = ApiConfig::newFields();
    f.setText("name", "My API!");
    f.setText("apiKey", "sk-main");
    f.setText("apiBaseUrl", "https://api.example.com/v1");
    f.setText("apiSystemPrompt", "a b&c=d");
    f.setText("temperature", "0.7");
    f.setText("embeddingApiKey", "sk-emb");
    return f;
}

}  // namespace

TEST_F(ApiConfigRecordTest, FreshEditorRecordHasEveryKeyInOrderWithNewDefaults) {
    const Json record = ApiConfig::buildRecord(ApiConfig::newFields(), "id-1");
    // Compares the full key list, so a key that is added, lost or moved in the record fails here.
    EXPECT_EQ(keysOf(record), ApiConfig::recordKeys());
    ASSERT_EQ(ApiConfig::recordKeys().size(), 36);
    const Json* preset = ApiProvider::find("siliconflow");
    ASSERT_TRUE(preset);
    // Compared with the preset itself instead of a copied address, so the test follows a change of
    // that preset.
    EXPECT_EQ(record["apiBaseUrl"], (*preset)["apiBaseUrl"]);
    // Flags are stored as the texts "true" and "false", not as booleans, and the rule list is a
    // JSON text inside the record.
    const std::pair<const char*, const char*> expected[] = {{"id", "id-1"},
                                                            {"name", ""},
                                                            {"apiSpec", "openai"},
                                                            {"apiKey", ""},
                                                            {"chatModel", "deepseek-ai/DeepSeek-V3"},
                                                            {"summaryApiSpec", "default"},
                                                            {"visionApiSpec", "default"},
                                                            {"enableTemperature", "false"},
                                                            {"temperature", "0.0"},
                                                            {"agentMode", "false"},
                                                            {"regexEnabled", "false"},
                                                            {"regexSettings", "[]"},
                                                            {"asrApiKey", ""}};
    for (const auto& [key, value] : expected) EXPECT_EQ(record[key], value) << key;
    // The active flag is not a matter of the fields; mergeIntoList and buildDuplicate add it.
    EXPECT_FALSE(record.contains("isActive"));
}

TEST_F(ApiConfigRecordTest, ExistingRecordReadsFlagsExactlyAndKeepsPresentValues) {
    struct Row {
        const char* name;
        Json config;
        bool temperatureOn, agentOn;
        const char* temperature;
        const char* visionSpec;
    };
    // Only the exact text "true" switches a flag on, which is stricter than
    // AIServiceFactory::isAgentMode, where "1" and the boolean also count. A missing temperature
    // becomes "0.0", but one that is present and empty stays empty.
    const Row rows[] = {
        {"exact true", Json{{"enableTemperature", "true"}, {"agentMode", "true"}, {"temperature", "1.2"}}, true, true,
         "1.2", "default"},
        {"other spellings are off", Json{{"enableTemperature", "True"}, {"agentMode", "1"}}, false, false, "0.0",
         "default"},
        {"present but empty temperature stays empty", Json{{"temperature", ""}, {"visionApiSpec", "claude"}}, false,
         false, "", "claude"},
        {"a boolean is not the text", Json{{"enableTemperature", true}}, false, false, "0.0", "default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ApiConfigFields f = ApiConfig::fieldsFrom(row.config);
        EXPECT_EQ(f.enableTemperature, row.temperatureOn);
        EXPECT_EQ(f.agentMode, row.agentOn);
        // Saving what was just read shows that the defaults filled in by fieldsFrom reach the
        // record, such as "openai" for the missing apiSpec.
        const Json saved = ApiConfig::buildRecord(f, "x");
        EXPECT_EQ(saved["temperature"], row.temperature);
        EXPECT_EQ(saved["visionApiSpec"], row.visionSpec);
        EXPECT_EQ(saved["apiSpec"], "openai");
        EXPECT_EQ(saved["agentMode"], row.agentOn ? "true" : "false");
    }
}

TEST_F(ApiConfigRecordTest, SavedTextsAreTrimmedAndValidatorsTreatBlankAsEmpty) {
    ApiConfigFields f = ApiConfig::newFields();
    f.setText("name", "   ");
    f.setText("apiKey", " sk ");
    // The trimming happens while the record is built: three blanks become an empty name and " sk "
    // becomes "sk".
    EXPECT_EQ(ApiConfig::buildRecord(f, "x")["name"], "");
    EXPECT_EQ(ApiConfig::buildRecord(f, "x")["apiKey"], "sk");
    // Returns the given message when the text is blank and nullopt when it is acceptable.
    EXPECT_EQ(ApiConfig::requireText("   ", "Please enter name"), QString("Please enter name"));
    EXPECT_EQ(ApiConfig::requireText(" a ", "Please enter name"), std::nullopt);
    EXPECT_FALSE(ApiConfig::canAutoSave(f)) << "a blank name";
    // With the name filled, the blank key alone must still block the automatic save; both are
    // needed.
    f.setText("name", "n");
    f.setText("apiKey", "  ");
    EXPECT_FALSE(ApiConfig::canAutoSave(f)) << "a blank key";
    f.setText("apiKey", "k");
    EXPECT_TRUE(ApiConfig::canAutoSave(f));
}

TEST_F(ApiConfigRecordTest, UnreadableRuleListIsWrittenBackUnchangedUntilRulesAreEdited) {
    // Four ways to be unreadable: an object instead of a list, text that is not JSON, a list
    // element that is not an object, and a rule with nothing but an id.
    const char* cases[] = {"{}", "not json", "[1]", R"([{"id":"a"}])"};
    for (const char* stored : cases) {
        SCOPED_TRACE(stored);
        ApiConfigFields f = ApiConfig::fieldsFrom(Json{{"regexSettings", stored}});
        EXPECT_TRUE(f.regexScripts.isEmpty());
        // The editor shows no rules, yet saving must return the stored text as it was; writing
        // "[]" would destroy rules the user still has.
        EXPECT_EQ(ApiConfig::buildRecord(f, "x")["regexSettings"], stored);
    }
    // The JSON text "null" counts as an empty list, not as unreadable, so nothing is held back and
    // saving writes "[]".
    ApiConfigFields readable = ApiConfig::fieldsFrom(Json{{"regexSettings", "null"}});
    EXPECT_FALSE(readable.unreadableRegexSettings.has_value());
    EXPECT_EQ(ApiConfig::buildRecord(readable, "x")["regexSettings"], "[]");
}

TEST_F(ApiConfigRecordTest, AutoSaveThenSaveStoresOneConfigurationWithKeysInTheSecureStore) {
    AppStores& storage = env->stores();
    ApiConfigFields f = ApiConfig::newFields();
    const QString id = ApiConfig::newId();  // the editor's id for its whole lifetime
    // Reads the stored list anew on each call, so the second save merges into the result of the
    // first. The fields are captured by reference and the id stays the same, which is how later
    // edits reach the same entry.
    auto save = [&](bool makeActive) {
        Json list = QCoro::waitFor(storage.apiConfigs().getApiConfigs());
        if (!QCoro::waitFor(test::storeApiConfigs(
                storage.apiConfigs(), ApiConfig::mergeIntoList(list, ApiConfig::buildRecord(f, id), makeActive))))
            ADD_FAILURE() << "save failed";
    };
    ASSERT_FALSE(ApiConfig::canAutoSave(f)) << "an empty key: the automatic save stores nothing";
    f.setText("name", "Mine");
    f.setText("apiKey", "sk-secret");
    save(true);  // automatic save after a rule change
    f.setText("chatModel", "m2");
    save(true);  // Save
    const Json stored = QCoro::waitFor(storage.apiConfigs().getApiConfigs());
    // Counts entries with the editor's id, skipping others the store may hold. Two saves under one
    // id must leave one entry, carrying the model from the second.
    int mine = 0;
    for (const auto& c : stored) {
        if (jsonText(c, "id") != id) continue;
        ++mine;
        EXPECT_EQ(c["chatModel"], "m2");
        EXPECT_EQ(c["apiKey"], "sk-secret");
        EXPECT_EQ(c["isActive"], "true");
    }
    EXPECT_EQ(mine, 1);
    // Reads the raw preference text. The store returned the key above, so it must have been joined
    // from elsewhere.
    const QString storedText = env->preferences().getString("api_configs").value_or(QString());
    EXPECT_FALSE(storedText.contains("sk-secret")) << "the key lives in the secure store only";
}

TEST_F(ApiConfigRecordTest, EditingKeepsActiveFlagAndUnknownIdsAreAddedInactive) {
    const Json list = Json::parse(R"([{"id":"a","isActive":"true"},{"id":"b"}])");
    // Passing false does not switch off an active entry: "a" keeps its "true" while its name is
    // updated.
    Json merged = ApiConfig::mergeIntoList(list, Json{{"id", "a"}, {"name", "x"}}, false);
    EXPECT_EQ(merged[0]["isActive"], "true");
    EXPECT_EQ(merged[0]["name"], "x");
    // Entry "b" had no flag at all, and merging writes an explicit "false".
    merged = ApiConfig::mergeIntoList(list, Json{{"id", "b"}}, false);
    EXPECT_EQ(merged[1]["isActive"], "false");
    merged = ApiConfig::mergeIntoList(list, Json{{"id", "c"}}, false);
    // The unknown id is appended behind the two existing entries; the size is asserted before
    // index 2 is read.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2]["isActive"], "false");
}

TEST_F(ApiConfigRecordTest, DuplicateHasNewIdTrimmedTextsAndNoRules) {
    ApiConfigFields f = filled();
    f.setText("chatModel", "  m  ");
    f.regexEnabled = true;
    // A rule is present and rules are enabled in the source, so their absence from the copy shows
    // that they were dropped.
    f.regexScripts << RegexScript{.id = "r", .scriptName = "n", .findRegex = "a"};
    const Json dup = ApiConfig::buildDuplicate(f, "  Copy ");
    EXPECT_EQ(dup["name"], "Copy");
    EXPECT_EQ(dup["chatModel"], "m");
    EXPECT_NE(dup["id"], "");
    EXPECT_FALSE(dup.contains("regexSettings"));
    EXPECT_FALSE(dup.contains("regexEnabled"));
    EXPECT_EQ(dup["isActive"], "false");
    // The 36 record keys, less regexSettings and regexEnabled, plus isActive, make 35.
    EXPECT_EQ(keysOf(dup).size(), 35);
}

TEST_F(ApiConfigRecordTest, ExportFileIsTheExpectedIndentedDocument) {
    ApiConfigFields f = ApiConfig::newFields();
    // Blanks every text first, so the expected document has only three values to spell out.
    for (const QString& key : ApiConfig::textKeys()) f.setText(key, "");
    f.setText("name", " My API ");
    f.setText("apiKey", "sk-1");
    f.setText("temperature", "0.5");
    // A fixed time with 89 milliseconds, which must be padded to ".089" in exportTime.
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // Put together by hand from transferKeys, which pins the member order, the two-space indent
    // and the layout of the whole file.
    QString expected = "{\n  \"data\": {\n";
    QStringList members;
    for (const QString& key : ApiConfig::transferKeys()) {
        // The name keeps its outer blanks, because exporting does not trim as buildRecord does.
        const QString value = key == "name" ? " My API " : key == "apiKey" ? "sk-1" : key == "temperature" ? "0.5" : "";
        members << "    \"" + key + "\": \"" + value + "\"";
    }
    expected += members.join(",\n") +
                "\n  },\n  \"type\": \"api_config\",\n  \"version\": \"1.0\",\n"
                "  \"exportTime\": \"2026-03-04T05:06:07.089\"\n}";
    EXPECT_EQ(dumpIndented(ApiConfig::exportDocument(f, true, at)), expected);

    // Without keys the member is still there, but empty.
    const Json withoutKeys = ApiConfig::exportDocument(f, false, at);
    EXPECT_EQ(withoutKeys["data"]["apiKey"], "");
}

TEST_F(ApiConfigRecordTest, ExportFileNamesAreSanitised) {
    struct Row {
        const char* name;
        const char* file;
    };
    // Blanks become underscores and other punctuation is dropped, while Chinese letters stay. An
    // empty name is replaced by "api_config", but "!!!" is reduced to nothing and leaves the
    // number alone, without a leading underscore.
    const Row rows[] = {{"My API!", "My_API_1700000000000.json"},
                        {"", "api_config_1700000000000.json"},
                        {"!!!", "1700000000000.json"},
                        {"中文 名", "中文_名_1700000000000.json"}};
    for (const Row& row : rows) EXPECT_EQ(ApiConfig::exportFileName(row.name, 1700000000000), row.file) << row.name;
}

TEST_F(ApiConfigRecordTest, ExportFileIsPrivateAndImportsBackIntoTheSameFields) {
    const ApiConfigFields source = filled();
    const QString path = QDir(env->root()).filePath("export.json");
    ASSERT_TRUE(ApiConfig::writePrivateFile(
        path, dumpIndented(ApiConfig::exportDocument(source, true, QDateTime::currentDateTime())).toUtf8()));
    // The file contains keys, so neither the group nor other users may have read permission.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    ApiConfigFields target = ApiConfig::newFields();
    target.setText("speechModel", "kept?");
    ASSERT_TRUE(ApiConfig::applyImport(target, text));
    for (const QString& key : ApiConfig::transferKeys()) EXPECT_EQ(target.text(key), source.text(key)) << toStd(key);

    ApiConfigFields bare = ApiConfig::newFields();
    // The inner "data" object is accepted without the surrounding type and version, and must fill
    // the same fields.
    ASSERT_TRUE(ApiConfig::applyImport(bare, dumpCompact(parseJson(text)->at("data"))));
    for (const QString& key : ApiConfig::transferKeys()) EXPECT_EQ(bare.text(key), source.text(key)) << toStd(key);
}

TEST_F(ApiConfigRecordTest, ImportRejectsWhatIsNotOneConfiguration) {
    struct Row {
        const char* name;
        const char* text;
        bool ok;
    };
    // Values have to be texts, with the temperature as the exception that may be a number. When
    // "data" is null the fields are taken from the outer object, but any other non-object there is
    // refused.
    const Row rows[] = {{"an array of configurations", R"([{"name":"a"}])", false},
                        {"not JSON", "name=a", false},
                        {"data that is not an object", R"({"data":"x"})", false},
                        {"a number where a text belongs", R"({"name":1})", false},
                        {"a numeric temperature", R"({"temperature":1})", true},
                        {"null data means the object itself", R"({"data":null,"name":"n"})", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ApiConfigFields f = ApiConfig::newFields();
        EXPECT_EQ(ApiConfig::applyImport(f, row.text), row.ok);
    }
    ApiConfigFields f = ApiConfig::newFields();
    // The table checks only acceptance; this shows that the number 1 arrives in the field as the
    // text "1".
    ASSERT_TRUE(ApiConfig::applyImport(f, R"({"temperature":1,"name":"n"})"));
    EXPECT_EQ(f.text("temperature"), "1");
}

TEST_F(ApiConfigRecordTest, ImportedHostDoesNotInheritTheOldKey) {
    struct Row {
        const char* name;
        const char* text;
        const char* key;
        const char* speechKey;
    };
    // Each key belongs to its own address. In the first row the address has a trailing blank and
    // still counts as unchanged, so the key stays. Changing only the speech address empties the
    // speech key and leaves the main one alone.
    const Row rows[] = {
        {"same host keeps the key", R"({"apiBaseUrl":"https://old/v1 ","chatModel":"m"})", "sk-old", "sk-sp"},
        {"new host without a key empties it", R"({"apiBaseUrl":"https://evil/v1"})", "", "sk-sp"},
        {"new host with its own key", R"({"apiBaseUrl":"https://new/v1","apiKey":"sk-new"})", "sk-new", "sk-sp"},
        {"no url: key untouched", R"({"name":"x"})", "sk-old", "sk-sp"},
        {"per-purpose hosts too", R"({"speechApiUrl":"https://tts"})", "sk-old", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ApiConfigFields f = ApiConfig::newFields();
        // Two address and key pairs are set beforehand, so a row can show that changing one does
        // not touch the other.
        f.setText("apiBaseUrl", "https://old/v1");
        f.setText("apiKey", "sk-old");
        f.setText("speechApiUrl", "https://sp");
        f.setText("speechApiKey", "sk-sp");
        ASSERT_TRUE(ApiConfig::applyImport(f, row.text));
        EXPECT_EQ(f.text("apiKey"), row.key);
        EXPECT_EQ(f.text("speechApiKey"), row.speechKey);
    }
}

// Which key a purpose's service sends: its own; the main one only towards the main address's own
// origin (or when it has no address and the main address serves it); otherwise none.
TEST_F(ApiConfigRecordTest, APurposeOnAnotherHostNeverGetsTheMainKey) {
    struct Row {
        const char* name;
        const char* config;
        const char* key;
    };
    // The origin is scheme, host and port. Case and path do not matter, and ":443" is already the
    // default of https, so those rows keep the main key. A sub-domain, port 8443 or plain http
    // makes another origin and yields no key, as does an address that cannot be parsed. With an
    // empty main address, the default address of the protocol is compared instead.
    const Row rows[] = {
        {"its own key, wherever it goes", R"({"summaryApiUrl":"https://other/v1","summaryApiKey":"sk-own"})", "sk-own"},
        {"no address: the main address serves it", R"({"summaryApiUrl":""})", "sk-main"},
        {"\"default\" is no address", R"({"summaryApiUrl":"default"})", "sk-main"},
        {"the main host under another path", R"({"summaryApiUrl":"https://MAIN.example/v2/"})", "sk-main"},
        {"the main host with its port written out", R"({"summaryApiUrl":"https://main.example:443/v1"})", "sk-main"},
        {"another host", R"({"summaryApiUrl":"https://other.example/v1"})", ""},
        {"a sub-domain is another host", R"({"summaryApiUrl":"https://x.main.example/v1"})", ""},
        {"another port of the main host", R"({"summaryApiUrl":"https://main.example:8443/v1"})", ""},
        {"plain http to the main host", R"({"summaryApiUrl":"http://main.example/v1"})", ""},
        {"an address that does not parse", R"({"summaryApiUrl":"not an address"})", ""},
        {"an empty main address is the protocol's default one",
         R"({"apiBaseUrl":"","apiSpec":"claude","summaryApiUrl":"https://api.anthropic.com/v1"})", "sk-main"},
        {"an empty main address, another host", R"({"apiBaseUrl":"","summaryApiUrl":"https://other.example"})", ""},
        {"no main key to give", R"({"apiKey":"","summaryApiUrl":""})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json config{{"apiBaseUrl", "https://main.example/v1"}, {"apiKey", "sk-main"}};
        // The row's members replace the shared ones, so a row can also empty the main address or
        // the main key.
        config.update(Json::parse(row.config));
        EXPECT_EQ(ApiConfig::purposeKey(config, "summaryApiUrl", "summaryApiKey"), row.key);
        // Must agree with purposeKey, because the service built from this endpoint reads its key
        // from apiKey.
        const Json endpoint = ApiConfig::withPurposeEndpoint(config, "summaryApiUrl", "summaryApiKey");
        EXPECT_EQ(jsonText(endpoint, "apiKey"), row.key);
    }
    // The purpose's address takes the place of apiBaseUrl. There is no vision key and the host
    // differs, so apiKey becomes empty instead of keeping "k".
    const Json moved = ApiConfig::withPurposeEndpoint(
        Json{{"apiBaseUrl", "https://main.example"}, {"apiKey", "k"}, {"visionApiUrl", "https://v.example"}},
        "visionApiUrl", "visionApiKey");
    EXPECT_EQ(jsonText(moved, "apiBaseUrl"), "https://v.example");
    EXPECT_EQ(jsonText(moved, "apiKey"), "");
}

TEST_F(ApiConfigRecordTest, QrPayloadEncodesAndDecodes) {
    ApiConfigFields f = ApiConfig::newFields();
    // Empty texts are left out of the payload, so after this only the four set below can appear in
    // it.
    for (const QString& key : ApiConfig::textKeys()) f.setText(key, "");
    f.setText("name", "a b");
    f.setText("apiKey", "k+1");
    f.setText("apiSystemPrompt", "x&y=z ~*'()!中");
    // A single blank is not empty: it is sent as "%20" and comes back as a blank.
    f.setText("chatModel", " ");
    // The plus sign has to be escaped as "%2B", because the parser reads a bare plus as a space.
    // The marks ~*'()! stay as they are, and the Chinese letter is sent as its three UTF-8 bytes.
    EXPECT_EQ(ApiConfig::qrPayload(f, true),
              "name=a%20b&apiKey=k%2B1&chatModel=%20&apiSystemPrompt=x%26y%3Dz%20~*'()!%E4%B8%AD");
    EXPECT_EQ(ApiConfig::qrPayload(f, false), "name=a%20b&chatModel=%20&apiSystemPrompt=x%26y%3Dz%20~*'()!%E4%B8%AD");

    struct Row {
        const char* name;
        const char* payload;
        Json expected;
    };
    // Only the first equals sign splits a piece, so "p=a=b" gives "a=b". The key p also shows that
    // the parser does not filter keys by name.
    const Row rows[] = {
        {"round trip", "name=a%20b&apiKey=k%2B1&apiSystemPrompt=x%26y%3Dz",
         Json{{"name", "a b"}, {"apiKey", "k+1"}, {"apiSystemPrompt", "x&y=z"}}},
        {"plus is a space", "name=a+b", Json{{"name", "a b"}}},
        {"empty pieces and keys skipped", "&&=v&name=n&", Json{{"name", "n"}}},
        {"a key without a value", "name", Json{{"name", ""}}},
        {"the last wins", "name=a&chatModel=m&name=b", Json{{"name", "b"}, {"chatModel", "m"}}},
        {"value with a second equals", "p=a=b", Json{{"p", "a=b"}}},
    };
    for (const Row& row : rows) EXPECT_EQ(ApiConfig::parseQrPayload(row.payload), row.expected) << row.name;

    // Goes the whole way from payload to fields; the old chatModel shows that an imported blank
    // really overwrites it.
    ApiConfigFields scanned = ApiConfig::newFields();
    scanned.setText("chatModel", "unchanged");
    ASSERT_TRUE(ApiConfig::applyImport(scanned, dumpCompact(ApiConfig::parseQrPayload(ApiConfig::qrPayload(f, true)))));
    EXPECT_EQ(scanned.text("apiSystemPrompt"), "x&y=z ~*'()!中");
    EXPECT_EQ(scanned.text("chatModel"), " ");
    EXPECT_EQ(scanned.text("apiKey"), "k+1");
}

TEST_F(ApiConfigRecordTest, QrImageDecodesToThePayload) {
    const QString payload = ApiConfig::qrPayload(filled(), true);
    QString error;
    // The result is empty on failure and the reason goes to error, which the assertion prints.
    const auto image = ApiConfigQrCode::render(payload, &error);
    ASSERT_TRUE(image) << toStd(error);
    EXPECT_EQ(image->size(), QSize(512, 512));
    const auto path = ApiConfigQrCode::savePng(*image, QDir(env->root()).filePath("Pictures"), 42, &error);
    ASSERT_TRUE(path) << toStd(error);
    // The number 42 passed above becomes the end of the file name.
    EXPECT_TRUE(path->endsWith("/Pictures/api_config_qr_42.png"));
    // The image encodes the API key, so it gets the same restricted permissions as the export
    // file.
    EXPECT_EQ(QFileInfo(*path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    const QString reader = QStandardPaths::findExecutable("ZXingReader");
    // GTEST_SKIP leaves the test at this point, so what follows runs only where the reader program
    // is installed.
    if (reader.isEmpty()) GTEST_SKIP() << "ZXingReader not installed";
    QProcess proc;
    proc.start(reader, {"-format", "QRCode", "-bytes", *path});
    ASSERT_TRUE(proc.waitForFinished(20000));
    // An exact comparison of bytes, so a separate program confirms that the image holds the
    // payload and nothing else.
    EXPECT_EQ(proc.readAllStandardOutput(), payload.toUtf8());

    // Lower-case letters need the byte mode, in which the largest code holds at most 2953 bytes,
    // so 5000 cannot fit and render must report failure.
    EXPECT_FALSE(ApiConfigQrCode::render(QString(5000, QChar('x')), &error)) << "longer than version 40 holds";
}
