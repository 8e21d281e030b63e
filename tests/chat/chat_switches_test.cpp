/*
 * Checks how isOn reads a switch from a chat record. A stored boolean is taken as it is, text
 * counts only for switches of the form that accepts it, and other values fall back to the default.
 * The first test proves these rules on made-up switches, and the second uses the chat's own
 * switches to fix the default and form of each one listed. Both run through tables, where a row is
 * one stored value or one switch.
 */
#include "chat/chat_switches.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// What each stored form of a switch reads as, for both kinds and both defaults.
TEST(ChatSwitches, EveryStoredFormReadsAsDocumented) {
    // Both defaults are needed for each form: with a default of false alone, a value that is
    // ignored could not be told from one that is read as false.
    const ChatSwitch setting{"s", false, SwitchForm::boolean};
    const ChatSwitch settingOn{"s", true, SwitchForm::boolean};
    const ChatSwitch preference{"s", false, SwitchForm::booleanOrText};
    const ChatSwitch preferenceOn{"s", true, SwitchForm::booleanOrText};
    struct Case {
        const char* name;
        Json record;
        bool setting, settingOn, preference, preferenceOn;
    };
    // Text that is accepted but is not "true" means off. "yes" therefore turns off even the
    // preference that is on by default, while the plain boolean switches ignore it and keep their
    // defaults. The number 1 is not taken as true by either form.
    const Case cases[] = {
        {"missing", Json::object(), false, true, false, true},
        {"null", Json{{"s", nullptr}}, false, true, false, true},
        {"true", Json{{"s", true}}, true, true, true, true},
        {"false", Json{{"s", false}}, false, false, false, false},
        {"text true", Json{{"s", "true"}}, false, true, true, true},
        {"text false", Json{{"s", "false"}}, false, true, false, false},
        {"other text", Json{{"s", "yes"}}, false, true, false, false},
        {"number", Json{{"s", 1}}, false, true, false, true},
        {"record that is not a map", Json::array({true}), false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOn(c.record, setting), c.setting);
        EXPECT_EQ(isOn(c.record, settingOn), c.settingOn);
        EXPECT_EQ(isOn(c.record, preference), c.preference);
        EXPECT_EQ(isOn(c.record, preferenceOn), c.preferenceOn);
    }
}

// The chat's switches with their defaults, as a new or hand-edited record reads them.
TEST(ChatSwitches, TheChatsSwitchesAndTheirDefaults) {
    struct Case {
        const char* name;
        const ChatSwitch& sw;
        bool whenMissing;
        Json text;  // the same switch stored as the text "true"
        bool whenText;
    };
    // The text is the opposite of the default, so the last column shows the form. Streaming stays
    // on although "false" is stored, so it ignores text; the status bar goes off, so it reads
    // text.
    const Case cases[] = {
        {"role play", chat_switches::rolePlay, false, "true", false},
        {"streaming", chat_switches::stream, true, "false", true},
        {"time line", chat_switches::timePrompt, true, "false", true},
        {"memory extraction", chat_switches::autoExtractMemory, true, "false", true},
        {"time on memories", chat_switches::addTimeToMemory, true, "false", true},
        {"persistent memory", chat_switches::persistentMemory, false, "true", false},
        {"automatic upload", chat_switches::autoSync, false, "true", false},
        {"status bar", chat_switches::showStatusBar, true, "false", false},
        {"role avatar", chat_switches::showRoleAvatar, true, "false", false},
        {"concise input", chat_switches::conciseInputMode, false, "true", true},
        {"API temperature", chat_switches::apiTemperature, false, "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOn(Json::object(), c.sw), c.whenMissing);
        EXPECT_EQ(isOn(Json{{c.sw.key, c.text}}, c.sw), c.whenText);
        // Real booleans win over the default in both directions, whatever the form of the switch.
        EXPECT_TRUE(isOn(Json{{c.sw.key, true}}, c.sw));
        EXPECT_FALSE(isOn(Json{{c.sw.key, false}}, c.sw));
    }
    // A new topic is offered by default exactly when the chat is not a role play.
    EXPECT_TRUE(isOn(Json::object(), chat_switches::allowNewTopic, true));
    // For this switch the caller passes the default as the third argument.
    EXPECT_FALSE(isOn(Json::object(), chat_switches::allowNewTopic, false));
    // The default passed is false, so the result can only come from the stored text.
    EXPECT_TRUE(isOn(Json{{"allow_new_topic", "true"}}, chat_switches::allowNewTopic, false));
}

}  // namespace
