/*
 * Checks the JSON record that ChatRecord builds for a new chat, and the title it picks from the
 * chat kind, roles and mask. The tests start from one valid single-role chat, change the inputs
 * that matter to them and compare the result by key order, number form or text. Display values
 * come from built-in defaults unless the chat brings stored defaults of the right kind. Titles and
 * the fallback user name follow the current language, so the English checks come before the switch
 * to Chinese.
 */
#include "chat/chat_record.h"
#include "chat/display_settings.h"
#include "support/json_keys.h"
#include "support/roles_fixture.h"

#include <QDate>

namespace vorel::test {
namespace {

class ChatRecordTest : public RolesTest {
protected:
    // A role play with one role, no mask and a fixed id and time. The first message holds three
    // placeholders, for user, role and year, so a test can see each of them replaced. Each call
    // returns a new object, which a test may change freely.
    static ChatRecord::NewChat single() {
        ChatRecord::NewChat c;
        c.id = QStringLiteral("c1");
        c.now = QStringLiteral("2026-01-02T03:04:05.006");
        c.roles =
            Json::parse(R"([{"id":"r1","name":"Alice","first_message":"Hi {{user}}, I am {{char}} in {{year}}"}])");
        c.api = Json::parse(R"({"id":"api1","name":"Main"})");
        c.rolePlay = true;
        return c;
    }
};

TEST_F(ChatRecordTest, NewSingleChatIsWrittenInMemberOrderWithStrictKinds) {
    const Json record = ChatRecord::buildNew(single());
    // The lists are compared whole, so a key that is moved, missing or added fails the test. A
    // single chat has "role" and "mask" here, and no "roles".
    QStringList expected{"id",
                         "title",
                         "created_at",
                         "updated_at",
                         "messages",
                         "api",
                         "role_play_enabled",
                         "long_term_memory_enabled",
                         "chat_display_ratio",
                         "allow_new_topic",
                         "is_group_chat",
                         "stream_enabled",
                         "background_opacity",
                         "auto_extract_memory",
                         "add_time_to_memory",
                         "max_memories",
                         "show_role_avatar",
                         "show_mask_avatar",
                         "show_role_name",
                         "show_status_bar",
                         "enable_time_prompt",
                         "role",
                         "mask",
                         "font_size",
                         "user_bubble_color",
                         "user_bubble_opacity",
                         "role_bubble_color",
                         "role_bubble_opacity",
                         "use_custom_user_bubble_color",
                         "use_custom_role_bubble_color",
                         "user_text_color",
                         "user_text_opacity",
                         "role_text_color",
                         "role_text_opacity",
                         "use_custom_user_text_color",
                         "use_custom_role_text_color",
                         "user_italic_text_color",
                         "user_bold_text_color",
                         "use_custom_user_italic_text_color",
                         "use_custom_user_bold_text_color",
                         "role_italic_text_color",
                         "role_bold_text_color",
                         "use_custom_role_italic_text_color",
                         "use_custom_role_bold_text_color",
                         "user_blockquote_background_color",
                         "role_blockquote_background_color",
                         "use_custom_user_blockquote_background_color",
                         "use_custom_role_blockquote_background_color",
                         "user_nickname_background_color",
                         "role_nickname_background_color",
                         "use_custom_user_nickname_background_color",
                         "use_custom_role_nickname_background_color",
                         "user_normal_text_font",
                         "user_italic_text_font",
                         "user_bold_text_font",
                         "role_normal_text_font",
                         "role_italic_text_font",
                         "role_bold_text_font",
                         "use_custom_user_normal_text_font",
                         "use_custom_user_italic_text_font",
                         "use_custom_user_bold_text_font",
                         "use_custom_role_normal_text_font",
                         "use_custom_role_italic_text_font",
                         "use_custom_role_bold_text_font",
                         "pinned_buttons"};
    EXPECT_EQ(keysOf(record), expected);
    // The number checks run on the written text, where 50.0 and 50 differ; a comparison of values
    // could let an integer pass for a fraction.
    const QString text = dumpCompact(record);
    for (const char* piece :
         {"\"chat_display_ratio\":50.0", "\"font_size\":16.0", "\"background_opacity\":1.0",
          "\"user_bubble_opacity\":0.8", "\"role_play_enabled\":true", "\"is_group_chat\":false",
          "\"user_text_color\":4294967295", "\"role_bubble_color\":4280391411", "\"user_bubble_color\":4278190080",
          "\"max_memories\":1000", "\"mask\":{}", "\"user_normal_text_font\":\"Default\""})
        EXPECT_TRUE(text.contains(QLatin1String(piece))) << piece;
    // What the store reads back is what was written, colours included.
    const Json back = *parseJson(text);
    EXPECT_EQ(back, record);
    // 4294967295 is above 2147483647, the largest 32-bit signed integer, so it has to be read as a
    // 64-bit one.
    EXPECT_EQ(back["role_italic_text_color"].get<qint64>(), 4294967295LL);
    // Arrays compare in order, so this fixes the sequence of the buttons as well as their names.
    EXPECT_EQ(record["pinned_buttons"],
              Json::parse(R"(["feedback","search","prompts","eventbook","share","management"])"));
}

TEST_F(ChatRecordTest, TitlesNameRolesAndMaskByTheChatKind) {
    const Json two = Json::parse(R"([{"name":"A"},{"name":"B"}])");
    const Json three = Json::parse(R"([{"name":"A"},{"name":"B"},{"name":"C"}])");
    const Json alice = Json::parse(R"([{"name":"Alice"}])");
    const Json bob = Json::parse(R"({"id":"m","name":"Bob"})");
    struct Row {
        const char* name;
        bool group;
        Json roles, mask;
        const char* en;
        const char* zh;
    };
    // The chat kind decides first. A group joins two role names, gives a head count for three, and
    // ignores the mask, so a group without roles gets the default title even though Bob is there.
    // Outside a group the mask counts: with Alice it gives "Alice & Bob", and alone it gives
    // "Bob".
    const std::vector<Row> rows{
        {"group of two, mask left out", true, two, bob, "[Group] A & B", "[群] A & B"},
        {"group of three", true, three, Json::object(), "[Group] Group chat with 3 people", "[群] 等3人群聊"},
        {"role and mask", false, alice, bob, "Alice & Bob", "Alice & Bob"},
        {"mask alone", false, Json::array(), bob, "Bob", "Bob"},
        {"nothing", false, Json::array(), Json::object(), "New conversation", "新对话"},
        {"group whose roles are gone", true, Json::array(), bob, "New conversation", "新对话"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ChatRecord::titleFor(r.group, r.roles, r.mask), QString::fromUtf8(r.en));
    }
    // The same rows run again after the switch, which shows that the language is looked up at each
    // call. Titles made of names alone stay the same.
    useLanguage("zh");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ChatRecord::titleFor(r.group, r.roles, r.mask), QString::fromUtf8(r.zh));
    }
}

TEST_F(ChatRecordTest, TheFirstMessageOpensARolePlayChatExpanded) {
    // The expected year comes from today's date, not from the chat's `now`, which goes into the
    // timestamp as given.
    const QString year = QString::number(QDate::currentDate().year());
    Json record = ChatRecord::buildNew(single());
    ASSERT_EQ(record["messages"].size(), 1u);
    // This refers into `record`, which therefore has to stay alive and unchanged while the
    // greeting is checked.
    const Json& greeting = record["messages"][0];
    EXPECT_EQ(jsonText(greeting, "role"), QStringLiteral("assistant"));
    // Without a mask, {{user}} becomes the general word for a user in the current language.
    EXPECT_EQ(jsonText(greeting, "content"), QStringLiteral("Hi User, I am Alice in ") + year);
    EXPECT_EQ(jsonText(greeting, "timestamp"), QStringLiteral("2026-01-02T03:04:05.006"));
    // The greeting is built without an id.
    EXPECT_FALSE(greeting.contains("id"));

    // With a mask, its name takes the place of the general word.
    auto withMask = single();
    withMask.mask = Json::parse(R"({"id":"m","name":"Bob"})");
    EXPECT_EQ(jsonText(ChatRecord::buildNew(withMask)["messages"][0], "content"),
              QStringLiteral("Hi Bob, I am Alice in ") + year);
    // The role still has its first message, but without role play no message is written.
    auto noRolePlay = single();
    noRolePlay.rolePlay = false;
    EXPECT_TRUE(ChatRecord::buildNew(noRolePlay)["messages"].empty());
    useLanguage("zh");
    EXPECT_TRUE(
        jsonText(ChatRecord::buildNew(single())["messages"][0], "content").startsWith(QStringLiteral("Hi 用户,")));
}

TEST_F(ChatRecordTest, AGroupOfTwoIsFullScreenWithoutLongTermMemory) {
    // Long-term memory and a ratio of 50 are asked for on purpose: a group overrides both, giving
    // false and 100.0. Role play stays on and B has a first message, yet the group starts empty.
    auto c = single();
    c.group = true;
    c.roles = Json::parse(R"([{"id":"b","name":"B","first_message":"hello"},{"id":"a","name":"A"}])");
    c.mask = Json::parse(R"({"id":"m","name":"Me"})");
    c.longTermMemory = true;
    c.displayRatio = 50.0;
    const Json record = ChatRecord::buildNew(c);
    EXPECT_EQ(record["is_group_chat"], true);
    EXPECT_EQ(record["long_term_memory_enabled"], false);
    EXPECT_EQ(dumpCompact(record["chat_display_ratio"]), QStringLiteral("100.0"));
    // The roles keep the order in which they were given, B before A, and the title follows it.
    EXPECT_EQ(jsonText(record["roles"][0], "id"), QStringLiteral("b"));
    EXPECT_EQ(jsonText(record["mask"], "id"), QStringLiteral("m"));
    // A group stores its members under "roles", and the key for a single role is left out.
    EXPECT_FALSE(record.contains("role"));
    EXPECT_TRUE(record["messages"].empty());
    EXPECT_EQ(jsonText(record, "title"), QStringLiteral("[Group] B & A"));
}

TEST_F(ChatRecordTest, AStoredDefaultFillsTheDisplayKeysMemberByMember) {
    // This fixes the number of display members, so adding or removing one means changing the
    // figure here.
    EXPECT_EQ(DisplaySettings::members().size(), 49u);
    auto c = single();
    // The defaults mix several cases: an integer for a fractional member, text for a boolean one,
    // a large colour, and two members that a chat without stored defaults does not write.
    c.displayDefaults = Json::parse(R"({"font_size":20,"focus_input_after_send":false,"concise_input_mode":true,
        "role_bubble_color":4294967295,"show_role_name":"yes"})");
    const Json record = ChatRecord::buildNew(c);
    // The integer 20 is written as 20.0, so the member keeps its fractional form.
    EXPECT_EQ(dumpCompact(record["font_size"]), QStringLiteral("20.0"));
    EXPECT_EQ(record["show_mask_avatar"], true);  // absent member: built-in value
    EXPECT_EQ(record["show_role_name"], true);    // wrong kind: built-in value
    EXPECT_EQ(record["role_bubble_color"].get<qint64>(), 4294967295LL);
    // Being in the stored defaults is not enough to reach the record: this member stays out, while
    // concise_input_mode is written.
    EXPECT_FALSE(record.contains("focus_input_after_send"));
    EXPECT_EQ(record["concise_input_mode"], true);
    const QStringList keys = keysOf(record);
    // The optional key has to stand directly before font_size. If it were missing, indexOf would
    // give -1 and the left side 0, which is not the place of font_size, so the check would still
    // fail.
    EXPECT_EQ(keys.indexOf("concise_input_mode") + 1, keys.indexOf("font_size"));
}

}  // namespace
}  // namespace vorel::test
