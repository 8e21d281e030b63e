// Injected prompts moving through files: export and import back by each method, files that are
// refused before anything is stored, and the outside preset's conversion.
#include "worldinfo/injected_prompts_file.h"

#include "core/toast_utils.h"
#include "platform/plugin_registry.h"
#include "platform/share_sheet.h"
#include "storage/stores/prompt_store.h"
#include "support/storage_test_support.h"
#include "support/store_seeds.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QUuid>
#include <memory>

using namespace vorel;

namespace {

using Kind = InjectedPromptsFile::Outcome::Kind;

// Saves each shared file's path; optionally fails.
class RecordingShareSheet : public ShareSheet {
public:
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString) override {
        // Inside a coroutine the exception is held in the task and reaches the exporter when it
        // awaits the result.
        if (fail) throw std::runtime_error("no place to save");
        for (const File& f : files) shared << f.path;
        lastSubject = subject;
        co_return Outcome::Success;
    }
    // Kept so that a test can show that a failed file share is not followed by a text share.
    QCoro::Task<Outcome> shareText(QString text, QString) override {
        texts << text;
        co_return Outcome::Success;
    }
    QStringList shared, texts;
    QString lastSubject;
    bool fail = false;
};

// The answers are free coroutines that take their value by copy, so it lives in the coroutine's
// own frame. A lambda that was itself a coroutine would read its captures through the lambda
// object, which may be gone by the time it resumes.
QCoro::Task<bool> answerConvert(bool convert) { co_return convert; }
QCoro::Task<std::optional<PromptImportOptions>> answerOptions(std::optional<PromptImportOptions> options) {
    co_return options;
}

// Runs imports and exports against the test store, with a recording share sheet and scripted
// answers in place of the dialogs.
class InjectedPromptsFileTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        sheet = std::make_shared<RecordingShareSheet>();
        // Registered under the ShareSheet type, where the export looks it up. The fixture keeps
        // its own pointer to read what was shared and to switch on the failure.
        pluginRegistry().add<ShareSheet>(sheet);
    }

    PromptStore& store() { return stores().prompts(); }
    // The raw stored text, so a comparison also notices changed key order or a rewritten value. A
    // key that was never stored reads as an empty string.
    QString storedText() {
        return env->preferences().getString(QStringLiteral("injected_prompts")).value_or(QString());
    }
    // A name used again overwrites the earlier file, as the loop over bad files does.
    QString writeTemp(const QString& name, const QByteArray& bytes) {
        const QString path = env->temporaryPath() + QLatin1Char('/') + name;
        test::writeFile(path, bytes);
        return path;
    }

    // Imports the file, answering the preset question with `convert` and the options dialog with
    // `method` (empty: cancelled); remembers how many prompts the dialog was shown.
    InjectedPromptsFile::Outcome import(const QString& path, const QString& method, bool convert = true,
                                        const QString& group = {}) {
        // Reset on each import. -1 means the options were never asked for, which a count of 0
        // could not express.
        optionsAsked = -1;
        InjectedPromptsFile::Hooks hooks;
        hooks.confirmOutsidePreset = [convert] { return answerConvert(convert); };
        // The count is what the user would be told before choosing. Method and group are captured
        // by copy and handed on to the coroutine by copy.
        hooks.chooseOptions = [this, method, group](int count) {
            optionsAsked = count;
            return answerOptions(method.isEmpty()
                                     ? std::nullopt
                                     : std::optional<PromptImportOptions>(PromptImportOptions{method, group}));
        };
        // Blocks until the import has finished, so the path and the store it was given outlive the
        // task.
        return QCoro::waitFor(InjectedPromptsFile::importFile(path, store(), std::move(hooks)));
    }

    std::shared_ptr<RecordingShareSheet> sheet;
    int optionsAsked = -1;
};

// The prompts are already complete, with text ids and current labels, so a replace has nothing to
// fill in. Blanks around the second content and its extra "note" key show whether anything is
// trimmed or dropped.
const char* const kLibrary = R"([
  {"id":"1001","name":"Tone","content":"Keep it warm.","role":"system","position":"relative","depth":1,"enableStatus":"global","group":"style"},
  {"id":"1002","name":"旁白","content":"  第三人称  \n","role":"assistant","position":"chat_history","depth":3,"enableStatus":"manual","group":"","note":"kept"},
  {"id":"1003","name":"Off","content":"x","role":"user","position":"relative","depth":1,"enableStatus":"disabled","group":"style"}])";

TEST_F(InjectedPromptsFileTest, AnExportImportedBackByEachMethod) {
    ASSERT_TRUE(test::storeInjectedPrompts(store(), Json::parse(kLibrary)));
    const QString before = storedText();
    const auto exported = QCoro::waitFor(InjectedPromptsFile::exportPrompts(store().getInjectedPrompts()));
    EXPECT_EQ(exported.kind, Kind::info);
    EXPECT_EQ(exported.text, QStringLiteral("Exported"));
    ASSERT_EQ(sheet->shared.size(), 1);
    const QString file = sheet->shared.first();
    // Both sides are made absolute, so the way the temporary path is spelled does not matter.
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(env->temporaryPath()).absoluteFilePath());
    EXPECT_TRUE(
        QFileInfo(file).fileName().contains(QRegularExpression(QStringLiteral("^Injected_Prompt_\\d{13}\\.json$"))));
    EXPECT_EQ(sheet->lastSubject, QStringLiteral("Injected prompts"));
    // The file is the stored list's text wrapped in a "prompts" object, with no reformatting and
    // no key left out.
    EXPECT_EQ(test::fileBytes(file), QByteArray(R"({"prompts":)") + before.toUtf8() + "}");

    // All three prompts are in the library already, so merge adds none and the stored text stays
    // the same to the byte.
    auto merged = import(file, QStringLiteral("merge"));
    EXPECT_EQ(optionsAsked, 3);
    EXPECT_EQ(merged.text, QStringLiteral("No new prompts to import"));
    EXPECT_EQ(storedText(), before);

    // Unlike merge, this adds prompts the library already holds. They go in as copies after the
    // first three.
    auto added = import(file, QStringLiteral("add_new"));
    EXPECT_EQ(added.text, QStringLiteral("Imported 3 new prompts"));
    const Json doubled = store().getInjectedPrompts();
    ASSERT_EQ(doubled.size(), 6u);
    // Copy i comes from original i - 3, so 3 is compared with 0 and 5 with 2. No group was chosen,
    // so each keeps its own.
    for (size_t i = 3; i < 6; ++i) {
        // An id such as "1001" is no UUID and would parse to null; the copies must therefore have
        // been given new ids.
        EXPECT_FALSE(QUuid::fromString(jsonText(doubled[i], "id")).isNull());
        EXPECT_EQ(doubled[i]["group"], doubled[i - 3]["group"]);
        EXPECT_EQ(doubled[i]["content"], doubled[i - 3]["content"]);
    }

    // The library holds six prompts by now. Replace drops them all and takes the ids from the file
    // instead of making new ones.
    auto replaced = import(file, QStringLiteral("replace"));
    EXPECT_EQ(replaced.text, QStringLiteral("Imported; all prompts were replaced"));
    EXPECT_EQ(storedText(), before) << "keys, order and the extra key come back as they were";

    // A cancelled options dialog stores nothing.
    EXPECT_EQ(import(file, QString()).kind, Kind::none);
    EXPECT_EQ(storedText(), before);
}

TEST_F(InjectedPromptsFileTest, ExportingNothingGivesAFileImportRefusesAndAFailedShareIsNoSuccess) {
    // An empty list is exported like any other, with "prompts" present and empty.
    const auto empty = QCoro::waitFor(InjectedPromptsFile::exportPrompts(Json::array()));
    ASSERT_EQ(sheet->shared.size(), 1);
    EXPECT_EQ(test::fileBytes(sheet->shared.first()), QByteArray(R"({"prompts":[]})"));
    EXPECT_EQ(empty.text, QStringLiteral("Exported"));
    // Because an empty list is refused even for replace, importing such a file cannot empty the
    // library.
    const auto refused = import(sheet->shared.first(), QStringLiteral("replace"));
    EXPECT_EQ(refused.kind, Kind::warning);
    EXPECT_EQ(refused.text, QStringLiteral("No prompts in imported file"));

    sheet->fail = true;
    // The sheet's exception does not escape the export; it comes back as an error outcome that
    // carries the exception's text.
    const auto failed = QCoro::waitFor(InjectedPromptsFile::exportPrompts(Json::parse(kLibrary)));
    EXPECT_EQ(failed.kind, Kind::error);
    EXPECT_EQ(failed.text, QStringLiteral("Export failed: no place to save"));
    EXPECT_TRUE(sheet->texts.isEmpty()) << "the file's failure is not turned into a shared text";
}

TEST_F(InjectedPromptsFileTest, BadFilesAreRefusedWithTheirReasonAndStoreNothing) {
    ASSERT_TRUE(test::storeInjectedPrompts(store(), Json::parse(kLibrary)));
    const QString before = storedText();
    // Well-formed apart from its size: 17 MB of content against the 16 MB limit, so nothing but
    // the size check can refuse it.
    QByteArray huge = R"({"prompts":[{"id":"1","name":"n","content":")";
    huge += QByteArray(17 * 1024 * 1024, 'a') + R"("}]})";
    // The brackets balance and the file is only about 200 KB, so it is the nesting alone that has
    // to be caught.
    QByteArray deep = R"({"prompts":)";
    deep += QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    struct Case {
        const char* name;
        QByteArray bytes;
        Kind kind;
        QString text;
    };
    // Warnings are for a wrong outline, an empty list or a missing field; null counts as empty for
    // "prompts" and as missing for an id. Errors are for values of the wrong type and for files
    // that cannot be read at all. Items are numbered from 1. In the last case the text has 12
    // bytes, so the fault is found at byte 13, just past its end.
    const Case cases[] = {
        {"a list at top level", R"([{"id":"1","name":"n","content":"c"}])", Kind::warning,
         "Invalid injected prompt format"},
        {"no prompts key", R"({"items":[]})", Kind::warning, "Invalid injected prompt format"},
        {"prompts is not a list", R"({"prompts":{"id":"1"}})", Kind::error,
         R"(Import failed: "prompts" is not a list)"},
        {"an empty list", R"({"prompts":null})", Kind::warning, "No prompts in imported file"},
        {"second item without content", R"({"prompts":[{"id":"1","name":"a","content":"c"},{"id":"2","name":"b"}]})",
         Kind::warning, "Missing content field"},
        {"no id", R"({"prompts":[{"id":null,"name":"a","content":"c"}]})", Kind::warning, "Missing ID field"},
        {"no name", R"({"prompts":[{"id":"1","content":"c"}]})", Kind::warning, "Missing name field"},
        {"an item that is not an object", R"({"prompts":[{"id":"1","name":"a","content":"c"},"text"]})", Kind::error,
         "Import failed: item 2 is not an object"},
        {"a name that is not text", R"({"prompts":[{"id":"1","name":5,"content":"c"}]})", Kind::error,
         R"(Import failed: item 1: "name" is not text)"},
        {"content that is not text", R"({"prompts":[{"id":"1","name":"a","content":["c"]}]})", Kind::error,
         R"(Import failed: item 1: "content" is not text)"},
        {"a role that is not text", R"({"prompts":[{"id":"1","name":"a","content":"c","role":1}]})", Kind::error,
         R"(Import failed: item 1: "role" is not text)"},
        {"a position that is not text", R"({"prompts":[{"id":"1","name":"a","content":"c","position":{}}]})",
         Kind::error, R"(Import failed: item 1: "position" is not text)"},
        {"a status that is not text", R"({"prompts":[{"id":"1","name":"a","content":"c","enableStatus":true}]})",
         Kind::error, R"(Import failed: item 1: "enableStatus" is not text)"},
        {"a depth that is not a number", R"({"prompts":[{"id":"1","name":"a","content":"c","depth":"deep"}]})",
         Kind::error, R"(Import failed: item 1: "depth" is not a number)"},
        {"an id that is a list", R"({"prompts":[{"id":[1],"name":"a","content":"c"}]})", Kind::error,
         R"(Import failed: item 1: "id" is not text)"},
        {"invalid UTF-8", QByteArray(R"({"prompts":[{"id":"1","name":")") + "\xff\xfe" + R"(","content":"c"}]})",
         Kind::error, "Import failed: the file is not UTF-8 text"},
        {"17 MB", huge, Kind::error, "Import failed: the file is larger than 16 MB"},
        {"100,000 nested lists", deep, Kind::error, "Import failed: the JSON is nested too deep"},
        {"not JSON", R"({"prompts":[)", Kind::error, "Import failed: not valid JSON (at byte 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replace is the method that would do the most harm here: if any part of a bad file got
        // through, the stored text would no longer match.
        const auto outcome = import(writeTemp(QStringLiteral("bad.json"), c.bytes), QStringLiteral("replace"));
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(optionsAsked, -1) << "refused before the options";
        EXPECT_EQ(storedText(), before);
    }
    // A preset item whose depth is not a number fails the whole conversion.
    const auto preset = import(
        writeTemp(QStringLiteral("preset.json"),
                  R"({"prompts":[{"identifier":"a","content":"c","injection_position":1,"injection_depth":"x"}]})"),
        QStringLiteral("replace"));
    // The message names the key as the preset spells it, not the "depth" it would be turned into.
    EXPECT_EQ(preset.text, QStringLiteral(R"(Import failed: item 1: "injection_depth" is not a number)"));
    EXPECT_EQ(storedText(), before);
}

TEST_F(InjectedPromptsFileTest, OwnFormatItemsAreCompletedAndEveryIdIsUnique) {
    // The file begins with the UTF-8 byte order mark, which has to be skipped for the JSON to
    // parse. The ids 12 and "12" are the same once read as text.
    const QString path = writeTemp(
        QStringLiteral("own.json"),
        QByteArray("\xEF\xBB\xBF") +
            R"({"prompts":[{"id":12,"name":"legacy","content":" c ","depth":2.9,"enableStatus":"手动启用","position":"聊天记录"},
                           {"id":"12","name":"again","content":"d","group":null}]})");
    const auto outcome = import(path, QStringLiteral("replace"));
    ASSERT_EQ(outcome.kind, Kind::info) << outcome.text.toStdString();
    const Json stored = store().getInjectedPrompts();
    ASSERT_EQ(stored.size(), 2u);
    // Given values are normalised where they stand: 12 becomes "12", 2.9 becomes 2, both old
    // labels are rewritten, and the content keeps its blanks. The missing role is added at the
    // end, and no group is invented.
    EXPECT_EQ(
        stored[0].dump(),
        R"({"id":"12","name":"legacy","content":" c ","depth":2,"enableStatus":"manual","position":"chat_history","role":"system"})");
    EXPECT_NE(jsonText(stored[1], "id"), QStringLiteral("12")) << "a repeated id gets a fresh one";
    // The fresh id cannot be foretold, so the comparison starts at "name". Missing fields are
    // added as role, position, depth, enableStatus, and a null group stays null.
    EXPECT_EQ(
        stored[1].dump().substr(stored[1].dump().find("\"name\"")),
        R"("name":"again","content":"d","group":null,"role":"system","position":"relative","depth":1,"enableStatus":"global"})");
}

TEST_F(InjectedPromptsFileTest, MergeAndAddNewAppendToTheLibraryAsStoredNowWithTheChosenGroup) {
    ASSERT_TRUE(test::storeInjectedPrompts(store(), Json::parse(R"([{"id":"a","name":"A","content":"x"}])")));
    const Json imported = Json::parse(R"([{"id":"a","name":"A","content":"x","group":"g"},
                                          {"id":"b","name":"B","content":"y","group":"g"}])");
    // What the library page loaded is not what is stored now: a prompt arrived meanwhile.
    ASSERT_TRUE(test::storeInjectedPrompts(
        store(), Json::parse(R"([{"id":"a","name":"A","content":"x"},{"id":"late","name":"L","content":"z"}])")));
    // Calls apply directly with parsed items, leaving out the file and the dialogs. Prompt "a"
    // counts as already present although its group differs from the stored one, so only "b" is
    // added, after "late".
    auto merged = InjectedPromptsFile::apply(store(), imported, {QStringLiteral("merge"), QStringLiteral("  ")});
    EXPECT_EQ(merged.text, QStringLiteral("Imported 1 new prompts"));
    Json stored = store().getInjectedPrompts();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(jsonText(stored[1], "id"), QStringLiteral("late"));
    EXPECT_EQ(jsonText(stored[2], "group"), QStringLiteral("g")) << "a group of blanks changes nothing";

    // Both prompts are added although the library holds them. The chosen group is trimmed to "New"
    // and takes the place of their own "g".
    auto added = InjectedPromptsFile::apply(store(), imported, {QStringLiteral("add_new"), QStringLiteral(" New ")});
    EXPECT_EQ(added.text, QStringLiteral("Imported 2 new prompts"));
    stored = store().getInjectedPrompts();
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(jsonText(stored[3], "group"), QStringLiteral("New"));
    EXPECT_EQ(jsonText(stored[4], "group"), QStringLiteral("New"));
}

TEST_F(InjectedPromptsFileTest, TheOutsidePresetConvertsAfterItsQuestion) {
    const QString fixture = QStringLiteral(WORLDINFO_TEST_DATA "/outside_preset.json");
    // Answering no ends the import without a message, before the options are asked for and before
    // anything is stored.
    EXPECT_EQ(import(fixture, QStringLiteral("replace"), /*convert=*/false).kind, Kind::none);
    EXPECT_EQ(optionsAsked, -1);
    EXPECT_TRUE(store().getInjectedPrompts().empty());

    // Converted ids start from the clock, so the import is bracketed by two readings that the
    // start value must lie between.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const auto outcome = import(fixture, QStringLiteral("replace"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(outcome.kind, Kind::info);
    // The dialog is told the number of prompts left after conversion, without the markers.
    EXPECT_EQ(optionsAsked, 4);
    const Json stored = store().getInjectedPrompts();
    ASSERT_EQ(stored.size(), 4u);
    // An id is the start time plus the item's place in the preset, counted from 0. Items left out
    // still use up a number, hence the offsets 2, 4, 5 and 6; taking 2 from the first id gives
    // back the start time.
    const qint64 t0 = jsonText(stored[0], "id").toLongLong() - 2;  // two leading markers
    EXPECT_GE(t0, before);
    EXPECT_LE(t0, after);
    // The number in the group name is the day of the month.
    const QString group = QStringLiteral("Tavern Preset_%1").arg(QDate::currentDate().day());
    struct Expected {
        qint64 offset;
        const char* name;
        const char* role;
        const char* position;
        qint64 depth;
    };
    const Expected expected[] = {
        {2, "Main Prompt", "system", "relative", 1},           // injection_position 0 keeps it with the system prompts
        {4, "jailbreak", "user", "chat_history", 2},           // no name: the identifier; a fractional depth is cut
        {5, "Deep Reminder", "assistant", "chat_history", 4},  // no depth: 4
        {6, "Unnamed Prompt", "system", "relative", 1},        // neither name nor identifier; no position
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const Json& p = stored[i];
        EXPECT_EQ(jsonText(p, "id"), QString::number(t0 + expected[i].offset));
        EXPECT_EQ(jsonText(p, "name"), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(jsonText(p, "role"), QString::fromUtf8(expected[i].role));
        EXPECT_EQ(jsonText(p, "position"), QString::fromUtf8(expected[i].position));
        EXPECT_EQ(p["depth"], expected[i].depth);
        // Every converted prompt starts out as manual, whatever the preset holds.
        EXPECT_EQ(jsonText(p, "enableStatus"), QStringLiteral("manual"));
        EXPECT_EQ(jsonText(p, "group"), group);
    }
    // Converted prompts put the id first, as the editor does.
    EXPECT_EQ(stored[0].begin().key(), "id");

    // A file of own-format items with one preset item is converted whole.
    const QString mixed =
        writeTemp(QStringLiteral("mixed.json"),
                  R"({"prompts":[{"id":"own","name":"Own","content":"a","enableStatus":"global","group":"mine"},
                                                   {"identifier":"p","content":"b"}]})");
    ASSERT_EQ(import(mixed, QStringLiteral("replace")).kind, Kind::info);
    const Json converted = store().getInjectedPrompts();
    ASSERT_EQ(converted.size(), 2u);
    // The own-format item is treated like the preset one: its id, its status "global" and its
    // group "mine" are all replaced.
    EXPECT_NE(jsonText(converted[0], "id"), QStringLiteral("own"));
    EXPECT_EQ(jsonText(converted[0], "enableStatus"), QStringLiteral("manual"));
    EXPECT_EQ(jsonText(converted[0], "group"), group);
}

TEST_F(InjectedPromptsFileTest, ConvertedIdsSkipIdsInUse) {
    const Json items = Json::parse(R"([{"marker":true,"identifier":"m"},{"identifier":"a","content":"A"},
                                       {"identifier":"b","content":"B"}])");
    // By place, "a" would get 1000 + 1 = 1001, but 1001 and 1002 are taken, so it gets 1003. "b"
    // would get 1002, and as 1003 has just been given out it moves on to 1004.
    const Json converted = InjectedPromptsFile::convertOutsidePreset(items, 1000, 25, {"1001", "1002"});
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(jsonText(converted[0], "id"), QStringLiteral("1003"));
    EXPECT_EQ(jsonText(converted[1], "id"), QStringLiteral("1004"));
    // The 25 passed in is the day that ends the group name.
    EXPECT_EQ(jsonText(converted[1], "group"), QStringLiteral("Tavern Preset_25"));
}

}  // namespace
