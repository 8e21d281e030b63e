/*
 * Checks that toQ and toStd carry UTF-8 text both ways without losing a byte, above all U+FEFF
 * marks at its start.
 */
#include "core/json.h"

#include <gtest/gtest.h>

using namespace vorel;

// Stored text keeps every U+FEFF it was written with; Qt's decoder alone drops a leading one.
TEST(Utf8TextTest, ALeadingZeroWidthNoBreakSpaceIsKept) {
    const struct {
        const char* bytes;
        qsizetype length;
        int marks;
    } rows[] = {
        {"hi", 2, 0},           {"\xEF\xBB\xBFhi", 3, 1}, {"\xEF\xBB\xBF\xEF\xBB\xBFhi", 4, 2},
        {"\xEF\xBB\xBF", 1, 1}, {"h\xEF\xBB\xBFi", 3, 0}, {"", 0, 0},
    };
    for (const auto& row : rows) {
        const QString text = toQ(std::string(row.bytes));
        EXPECT_EQ(text.size(), row.length) << row.bytes;
        // Counts only the unbroken run at the start: h, U+FEFF, i has length 3 but 0 marks.
        int marks = 0;
        while (marks < text.size() && text.at(marks) == QChar(0xFEFF)) ++marks;
        EXPECT_EQ(marks, row.marks) << row.bytes;
        EXPECT_EQ(toStd(text), std::string(row.bytes)) << "the text round-trips byte for byte";
    }
}
