/*
 * Checks the steps between a server's answer and a path on disk: reading a name from the
 * Content-Disposition header, deriving one from the address and content type, reducing a name to a
 * plain one, and numbering it when it is taken. The functions are static and keep no state between
 * calls, so tables of input and result cover most of it. Only the numbering test touches the disk,
 * in a temporary folder.
 */
#include "browser/browser_download_names.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vorel::test {
namespace {

TEST(BrowserDownloadNames, NameFromContentDisposition) {
    struct Case {
        const char* name;
        std::optional<QString> disposition;
        std::optional<QString> expected;
    };
    // Whichever parameter comes first in the header wins, extended or plain. An empty name counts
    // as no name, and %ff%fe, which is not UTF-8, keeps its percent signs instead of turning into
    // replacement characters.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"extended, percent-encoded UTF-8", "attachment; filename*=UTF-8''%e2%82%ac%20rates",
         QString::fromUtf8("€ rates")},
        {"plain", "attachment; filename=\"card.json\"", "card.json"},
        {"extended first", "attachment; filename*=UTF-8'en'first.png; filename=\"second.png\"", "first.png"},
        {"plain first", "attachment; filename=\"second.png\"; filename*=UTF-8''first.png", "second.png"},
        {"bad UTF-8 stays as found", "attachment; filename*=UTF-8''%ff%fe.json", "%ff%fe.json"},
        {"empty", "attachment; filename=\"\"", std::nullopt},
        {"no name", "inline", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserDownloadNames::extractFilename(c.disposition), c.expected);
    }
}

TEST(BrowserDownloadNames, NameFromTheAddress) {
    struct Case {
        const char* url;
        const char* type;
        const char* expected;
    };
    // The type adds an extension only where the last path part lacks it, compared without regard
    // to case. With no last part, JSON leaves a bare ".json", which plainFileName makes into
    // download.json.
    const Case cases[] = {
        {"https://a.com/cards/x.json", "", "x.json"},       {"https://a.com/cards/", "application/json", ".json"},
        {"https://a.com/cards/", "text/html", "download"},  {"https://a.com/pic", "image/png", "pic.png"},
        {"https://a.com/PIC.PNG", "image/png", "PIC.PNG"},  {"https://a.com", "", "download"},
        {"https://a.com/%E2%82%AC.json?x=1", "", "€.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(BrowserDownloadNames::suggestFilenameFromUrl(QString::fromUtf8(c.url), QString::fromUtf8(c.type)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(BrowserDownloadNames, PlainNamesStayInTheirFolder) {
    struct Case {
        QString name;
        QString expected;
    };
    // Both kinds of slash separate folders and only the last part is kept, so "dir/" leaves
    // nothing and becomes "download". A leading dot gets "download" in front, and control
    // characters drop out.
    const Case cases[] = {
        {"../../x", "x"},     {"..\\..\\evil.json", "evil.json"}, {"/etc/passwd", "passwd"},
        {"..", "download"},   {".hidden", "download.hidden"},     {".json", "download.json"},
        {"...", "download"},  {"a\nb\x01.json", "ab.json"},       {"", "download"},
        {"dir/", "download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(BrowserDownloadNames::plainFileName(c.name), c.expected);
    }
    // The limit counts UTF-8 bytes, not characters: this name has 155 characters but 150 * 3 + 5 =
    // 455 bytes.
    const QString longName = QString(150, QChar(0x732B)) + QStringLiteral(".json");  // 3 bytes each
    const QString cut = BrowserDownloadNames::plainFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), BrowserDownloadNames::kMaxNameBytes);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".json")));
}

TEST(BrowserDownloadNames, ExistingNamesGetANumber) {
    QTemporaryDir dir;
    const QString first = BrowserDownloadNames::uniquePath(dir.path(), QStringLiteral("n.json"));
    EXPECT_EQ(first, dir.filePath(QStringLiteral("n.json")));
    for (const QString& name : {QStringLiteral("n.json"), QStringLiteral("n (1).json"), QStringLiteral("plain")}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // With n.json and n (1).json taken, 2 is the first free number. It goes before the extension,
    // or at the end of a name that has none.
    EXPECT_EQ(BrowserDownloadNames::uniquePath(dir.path(), QStringLiteral("n.json")),
              dir.filePath(QStringLiteral("n (2).json")));
    EXPECT_EQ(BrowserDownloadNames::uniquePath(dir.path(), QStringLiteral("plain")),
              dir.filePath(QStringLiteral("plain (1)")));
}

}  // namespace
}  // namespace vorel::test
