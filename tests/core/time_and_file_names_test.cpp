/*
 * Checks how elapsed times are phrased in English and Chinese, and how file names are cleaned,
 * shortened and kept apart on export. The phrase table passes a fixed `now`, so its results do not
 * depend on the clock. boundedFileName() cuts a name to a number of UTF-8 bytes, not characters,
 * sanitizeFileName() also replaces characters and keeps to the same limit, and writeToDownloads()
 * shows that such names work on a real disk.
 */
#include "core/file_delivery.h"
#include "core/file_name_utils.h"
#include "core/time_ago_utils.h"
#include "support/core_fixture.h"

#include <QFile>

using namespace vorel;

namespace {
class TimeAgoTest : public test::CoreTest {};
class FileDeliveryNamesTest : public test::CoreTest {};
}  // namespace

TEST_F(TimeAgoTest, PhrasesInBothLanguages) {
    const QDateTime now(QDate(2025, 6, 1), QTime(12, 0));
    struct Row {
        const char* locale;
        qint64 secondsAgo;
        const char* want;
    };
    // The rows show where values round: 44 minutes 50 seconds becomes 45 minutes and 100 minutes
    // become 2 hours, while 47 hours is still a day and 59 days about a month. The negative row is
    // a time one hour ahead, which reads as a moment ago.
    const Row rows[] = {
        {"en", 44, "a moment ago"},
        {"en", 89, "a minute ago"},
        {"en", 44 * 60 + 50, "45 minutes ago"},
        {"en", 100 * 60, "2 hours ago"},
        {"en", 47 * 3600, "a day ago"},
        {"en", 29 * 86400, "29 days ago"},
        {"en", 59 * 86400, "about a month ago"},
        {"en", 364 * 86400, "12 months ago"},
        {"en", 400 * 86400, "about a year ago"},
        {"en", 730 * 86400, "2 years ago"},
        {"en", -3600, "a moment ago"},
        {"zh_CN", 3 * 3600, "约 3 小时 前"},
        {"zh_CN", 10 * 60, "10 分 前"},
        {"zh_CN", 30, "少于一分钟 前"},
        {"zh_CN", 75 * 60, "约1小时 前"},
        {"zh_CN", 5 * 86400, "约 5 日 前"},
        {"zh_CN", 800 * 86400, "约 2 年 前"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.locale) + " " + std::to_string(r.secondsAgo));
        EXPECT_EQ(TimeAgoUtils::format(now.addSecs(-r.secondsAgo), now, QString::fromLatin1(r.locale)),
                  QString::fromUtf8(r.want));
    }
}

TEST_F(TimeAgoTest, LanguageFollowsChoiceThenSystem) {
    LocaleService::setSystemLocaleOverride(QStringLiteral("zh_TW"));
    EXPECT_EQ(TimeAgoUtils::getCurrentLocale(), "zh_CN");
    LocaleService::setSystemLocaleOverride(QStringLiteral("de_DE"));
    EXPECT_EQ(TimeAgoUtils::getCurrentLocale(), "en");
    // The system's language is still German here, so the Chinese result comes from the user's
    // choice.
    QCoro::waitFor(LocaleService::instance().setLocale("zh"));
    EXPECT_EQ(TimeAgoUtils::getCurrentLocale(), "zh_CN");
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(TimeAgoUtils::format(now.addSecs(-600), now), QString::fromUtf8("10 分 前"));
}

// A name too long for the file system is cut at a character's edge, the extension and the time
// that keeps exports apart staying; what is short enough passes as it is.
TEST(FileNameUtils, LongNamesAreCutToASafeLengthAtACharactersEdge) {
    const QString stamp = QStringLiteral("_1712345678901.json");
    // The same count gives different lengths in bytes: 300 letters take 300, 300 ideographs 900,
    // 100 emoji 400 and 150 accented letters 450.
    const struct {
        const char* name;
        QString in;
        QString keeps;  // what the result ends with
    } rows[] = {
        {"300 ASCII letters", QString(300, u'a') + stamp, stamp},
        {"300 CJK ideographs", QString(300, u'角') + stamp, stamp},
        {"emoji are never split", QString::fromUtf8("😀").repeated(100) + stamp, stamp},
        {"an accent stays with its letter", QString::fromUtf8("e\u0301").repeated(150) + QStringLiteral(".txt"),
         QStringLiteral(".txt")},
        {"no extension, no time", QString(300, u'b'), QString()},
        {"a long suffix is no extension", QString(150, u'c') + QLatin1Char('.') + QString(150, u'd'), QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = FileNameUtils::boundedFileName(row.in);
        const QByteArray bytes = out.toUtf8();
        EXPECT_LE(bytes.size(), FileNameUtils::kMaxNameBytes);
        // A cut at a character's edge can leave a few bytes unused, at most 3 for a four-byte
        // emoji, so the result may fall up to 7 bytes short of the limit.
        EXPECT_GT(bytes.size(), FileNameUtils::kMaxNameBytes - 8) << "cut no further than it must";
        EXPECT_EQ(QString::fromUtf8(bytes), out) << "whole characters only";
        EXPECT_TRUE(out.endsWith(row.keeps)) << out.toStdString();
        EXPECT_TRUE(row.in.startsWith(out.left(out.size() - row.keeps.size()))) << "the start is kept";
    }
    // An e that lost its accent is still valid text and passes the round trip above, so the pair
    // is checked by itself.
    const QString accent = FileNameUtils::boundedFileName(QString::fromUtf8("e\u0301").repeated(150));
    EXPECT_TRUE(accent.endsWith(QString::fromUtf8("e\u0301")));
    EXPECT_EQ(FileNameUtils::boundedFileName(QStringLiteral("short_1.json")), QStringLiteral("short_1.json"));
    EXPECT_LE(FileNameUtils::sanitizeFileName(QString(300, u'林') + stamp).toUtf8().size(),
              FileNameUtils::kMaxNameBytes);
}

// A role named with 300 letters or 300 ideographs exports to a file the system accepts, beside
// an earlier export of the same name instead of over it.
TEST_F(FileDeliveryNamesTest, AnExportWithAVeryLongNameIsWritten) {
    for (const QString& name : {QString(300, u'a'), QString(300, u'角')}) {
        SCOPED_TRACE(name.left(1).toStdString());
        const QString first = FileDelivery::writeToDownloads("{}", name + QStringLiteral("_1712345678901.json"));
        const QString second = FileDelivery::writeToDownloads("{}", name + QStringLiteral("_1712345678901.json"));
        EXPECT_TRUE(QFile::exists(first));
        EXPECT_TRUE(QFile::exists(second));
        EXPECT_NE(first, second);
        EXPECT_TRUE(first.endsWith(QStringLiteral("_1712345678901.json")));
    }
}

TEST(FileNameUtils, CleansNamesAndRefusesFolderNames) {
    struct Row {
        const char* in;
        const char* want;
    };
    // A run of refused characters becomes one underscore, and underscores at the ends are dropped:
    // " (" turns into "_", and "__a__b__" into "a_b". The check for names made only of dots comes
    // after that, since "/.." is first reduced to "..". An empty name stays empty.
    const Row rows[] = {
        {"my file (1).json", "my_file_1_.json"},
        {"__a__b__", "a_b"},
        {"☺☺", "unnamed_file"},
        {"角色卡", "角色卡"},
        {"", ""},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a/b\\c:d", "a_b_c_d"},
        {".", "unnamed_file"},
        {"..", "unnamed_file"},
        {"...", "unnamed_file"},
        {"/..", "unnamed_file"},
        {"v1.2.json", "v1.2.json"},
        {"Café 😀", "Caf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(FileNameUtils::sanitizeFileName(QString::fromUtf8(r.in)), QString::fromUtf8(r.want));
    }
}
