/*
 * Checks, through static calls alone, how typed text turns into an address to open or a web
 * search, and how the user agents and the short visit time read.
 */
#include "browser/browser_address.h"

#include <gtest/gtest.h>
#include <QDateTime>

namespace vorel::test {
namespace {

TEST(BrowserAddress, FormatsWhatThePersonTyped) {
    const QString search = QStringLiteral("https://www.bing.com/search?q=");
    struct Case {
        const char* input;
        QString expected;
    };
    const Case cases[] = {
        {"", ""},
        {"example.com", "https://example.com"},
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"http://example.com", "http://example.com"},
        {"HTTPS://example.com", "https://HTTPS://example.com"},
        {"cats", search + "cats"},
        {"localhost:8080", search + "localhost%3A8080"},
        {"https://example.com cats", search + "https%3A%2F%2Fexample.com%20cats"},
        {" example.com", search + "%20example.com"},
        {"it's (fun)!*~", search + "it's%20(fun)!*~"},
        {"猫", search + "%E7%8C%AB"},
        {"a&b=c#d", search + "a%26b%3Dc%23d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(BrowserAddress::formatUrl(QString::fromUtf8(c.input)), c.expected);
    }
}

TEST(BrowserAddress, UserAgentsAndVisitTime) {
    EXPECT_TRUE(BrowserAddress::mobileUserAgent().endsWith(QStringLiteral("Safari/604.1 Weibo/10.21.0")));
    EXPECT_TRUE(BrowserAddress::desktopUserAgent().contains(QStringLiteral("Windows NT 10.0")));
    // Month, day and hour have no leading zero but the minute does: 5 March, 09:07 gives 3/5 9:07.
    const QDateTime at(QDate(2026, 3, 5), QTime(9, 7));
    EXPECT_EQ(BrowserAddress::shortVisitTime(at.toMSecsSinceEpoch()), QStringLiteral("3/5 9:07"));
}

}  // namespace
}  // namespace vorel::test
