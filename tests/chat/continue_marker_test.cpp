#include "chat/continue_marker.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// The check reads the stored UTF-8 in place; it must answer as the trimmed text would, whatever
// white space (ASCII or not) surrounds the marker and whatever else the text holds.
TEST(ContinueMarker, AMessageIsTheContinueRequestExactlyWhenItsTrimmedTextIsTheMarker) {
    const std::string marker = kContinueMarker;
    struct Case {
        const char* name;
        Json message;
        bool hidden;
    };
    const Case cases[] = {
        {"the marker", Json{{"content", marker}}, true},
        {"ASCII white space around", Json{{"content", " \t\n" + marker + "\r\n "}}, true},
        {"ideographic and no-break spaces around", Json{{"content", "\u3000\u00a0" + marker + "\u2028\u3000"}}, true},
        {"the marker and a word", Json{{"content", marker + " go on"}}, false},
        {"a word and the marker", Json{{"content", "go on " + marker}}, false},
        {"a Chinese reply", Json{{"content", "\u597d\u7684\u3002"}}, false},
        {"a broken byte before the marker", Json{{"content", "\xe3" + marker}}, false},
        {"part of the marker", Json{{"content", marker.substr(0, 8)}}, false},
        {"empty text", Json{{"content", ""}}, false},
        {"no text", Json{{"content", nullptr}}, false},
        {"no content", Json::object(), false},
        {"a message that is not a map", Json::array({marker}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isContinueMessage(c.message), c.hidden) << c.name;
        const bool asTrimmed = jsonText(c.message, "content").trimmed() == QLatin1String(kContinueMarker);
        EXPECT_EQ(isContinueMessage(c.message), asTrimmed) << c.name << " reads otherwise than its trimmed text";
    }
}

}  // namespace
