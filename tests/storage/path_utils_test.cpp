#include "storage/path_utils.h"
#include "platform/path_provider.h"
#include "support/storage_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace vorel;

namespace {

// Answers with the two folders given to it, so that the expected paths can be written as literals;
// the other two folders come back as null strings.
class FixedPaths : public PathProvider {
public:
    FixedPaths(QString docs, QString tmp) : m_docs(std::move(docs)), m_tmp(std::move(tmp)) {}
    QString documentsPath() const override { return m_docs; }
    QString temporaryPath() const override { return m_tmp; }
    QString downloadsPath() const override { return {}; }
    QString applicationSupportPath() const override { return {}; }

private:
    QString m_docs, m_tmp;
};

class PathUtilsTest : public test::AppTest {
protected:
    // The folders set by init are shared by the whole program; without the reset, /x/Documents
    // would still be set when the next test starts.
    void TearDown() override {
        PathUtils::reset();
        AppTest::TearDown();
    }
};

}  // namespace

TEST_F(PathUtilsTest, ConvertsBetweenStoredAndAbsoluteForms) {
    FixedPaths paths("/x/Documents", env->temporaryPath());
    QCoro::waitFor(PathUtils::init(&paths));
    struct Row {
        const char* path;
        const char* stored;
        const char* back;
    } rows[] = {
        {"/x/Documents/image_cache/p.png", "rel://image_cache/p.png", "/x/Documents/image_cache/p.png"},
        {"/x/Documents", "rel://", "/x/Documents/"},
        {"/tmp/a.png", "file:///tmp/a.png", "/tmp/a.png"},
        {"rel://kept", "rel://kept", "/x/Documents/kept"},
        {"file:///kept", "file:///kept", "/kept"},
        {"/Users/u/Library/Containers/other/Data/Documents/image_cache/p.png", "rel://p.png", "/x/Documents/p.png"},
        {"/data/Containers/Data/Application/AB-12/Documents/avatar_1.jpg", "rel://avatar_1.jpg",
         "/x/Documents/avatar_1.jpg"},
        {"/data/user/0/some.app/app_flutter/bg/background_2.jpg", "rel://background_2.jpg",
         "/x/Documents/background_2.jpg"},
        // A sibling folder that merely shares the prefix is not inside the documents folder.
        {"/x/Documents2/a.png", "file:///x/Documents2/a.png", "/x/Documents2/a.png"},
        {"", "file://", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(PathUtils::getRelativePath(row.path), row.stored);
        // Starts from the expected stored text, not from the result above, so each direction is
        // judged on its own.
        EXPECT_EQ(PathUtils::getAbsolutePath(row.stored), row.back);
    }
    // Stored texts read in one direction only. A climb is judged by where it ends: a/../../x lands
    // above the documents folder and gives an empty string, while a/../b stays inside and is
    // returned with its dots as written.
    struct Abs {
        const char* stored;
        const char* abs;
    } absRows[] = {
        {"https://example.com/a.png", "https://example.com/a.png"},
        {"/old/absolute/a.png", "/old/absolute/a.png"},
        {"rel://../x", ""},
        {"rel://a/../../x", ""},
        {"rel://a/../b", "/x/Documents/a/../b"},
    };
    for (const auto& row : absRows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(PathUtils::getAbsolutePath(row.stored), row.abs);
    }
}

TEST_F(PathUtilsTest, FoldersAreUnsetUntilInitAndSpeechCacheIsCreated) {
    PathUtils::reset();
    EXPECT_THROW((void)PathUtils::documentsPath(), std::runtime_error);
    EXPECT_EQ(PathUtils::getAbsolutePath("rel://a"), "");
    EXPECT_EQ(PathUtils::getRelativePath("/x/a"), "file:///x/a");

    QCoro::waitFor(PathUtils::init());
    EXPECT_EQ(PathUtils::documentsPath(), QDir::cleanPath(env->documentsPath()));
    const QString speech = PathUtils::speechCachePath();
    EXPECT_EQ(speech, PathUtils::cachePath() + "/speech_cache");
    EXPECT_TRUE(QDir(speech).exists());
    EXPECT_EQ(PathUtils::speechCachePath(), speech);
}

// The data folder of a build tree (beside the program, one folder up for the benchmarks) and of an
// installation (as seen from its bin folder); where none holds the file, the build tree's path.
TEST_F(PathUtilsTest, DataIsFoundWhereTheBuildOrTheInstallationPutIt) {
    struct Case {
        const char* name;
        QString program;  // the program's folder, under the temporary root
        QString data;     // where the file is, "" for nowhere
    };
    // The installed data folder is given relative to the program's own folder, so it is joined to
    // prefix/bin here and cleaned before the folder is made.
    const QString installed = QStringLiteral("prefix/bin/") + PathUtils::installedDataDir();
    const Case cases[] = {
        {"the build tree", "build", "build/data"},
        {"a benchmark of the build tree", "build/bench", "build/data"},
        {"an installation", "prefix/bin", installed},
        {"nowhere", "empty/bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString program = root.filePath(c.program);
        ASSERT_TRUE(QDir().mkpath(program));
        // The answer when the file is nowhere: the path beside the program, although nothing
        // exists there.
        QString expected = QDir::cleanPath(program + QStringLiteral("/data/jieba/hmm_model.utf8"));
        if (!c.data.isEmpty()) {
            const QString folder = QDir::cleanPath(root.filePath(c.data) + QStringLiteral("/jieba"));
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile file(folder + QStringLiteral("/hmm_model.utf8"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // canonicalFilePath needs an existing file and gives an empty string otherwise, so it
            // is asked only after the file was created. It also resolves links on the way to the
            // temporary folder.
            expected = QFileInfo(file.fileName()).canonicalFilePath();
        }
        EXPECT_EQ(PathUtils::dataPath(QStringLiteral("jieba/hmm_model.utf8"), program), expected);
        // A folder is found by the same search as a file. path() merely cuts off the last name, so
        // it also works for the nowhere case.
        EXPECT_EQ(PathUtils::dataPath(QStringLiteral("jieba"), program), QFileInfo(expected).path());
    }
}
