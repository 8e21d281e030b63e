// Archives that other ZIP tools read, and archives those tools wrote that the preview and the
// restore read.
#include "backup_fixture.h"

#include "storage/backup/zip_extractor.h"

using namespace vorel;
using namespace vorel::test;

namespace {

class ZipInteropTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A skip in SetUp returns at once and the test body does not run, so a machine without
        // these tools reports skipped tests, not failures. 7-Zip is accepted under either of its
        // two command names.
        for (const char* tool : {"unzip", "bsdtar"})
            if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/bootstrap.sh installs it)";
        if (!hasTool("7zz") && !hasTool("7z")) GTEST_SKIP() << "7-Zip is not installed";
        seedSource(*env);
    }

    // Every file below a folder, by relative path, as its bytes.
    static QHash<QString, QByteArray> treeOf(const QString& root) {
        QHash<QString, QByteArray> out;
        // Without the Hidden flag, files whose names begin with a dot would be missing from the
        // comparison.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The extra 1 drops the slash after the root: for root "/tmp/a", the path
            // "/tmp/a/docs/x.json" becomes "docs/x.json". The root must therefore come without a
            // trailing slash.
            out.insert(path.mid(root.size() + 1), fileBytes(path));
        }
        return out;
    }
    // Folder entries are left out, as in treeOf, so the two results can be compared directly. The
    // password goes in as UTF-8 bytes, and an empty string stands for a plain archive.
    static QHash<QString, QByteArray> ourReading(const QString& archive, const QString& password) {
        ZipExtractor zip(archive, password.toUtf8());
        QHash<QString, QByteArray> out;
        for (const auto& e : zip.entries())
            if (!e.isDir) out.insert(e.name, zip.read(e.name, qint64(1) << 30));
        return out;
    }

    ArchiveShelf shelf;
};

TEST_F(ZipInteropTest, APlainArchivePassesEveryReader) {
    const QString archive = createArchive(*env);
    QString out;
    EXPECT_EQ(runTool("unzip", {"-t", archive}, &out), 0) << out.toStdString();
    EXPECT_EQ(runTool(sevenZip(), {"t", archive}, &out), 0) << out.toStdString();
    EXPECT_EQ(runTool("bsdtar", {"-tf", archive}, &out), 0) << out.toStdString();
    // bsdtar lists one line per entry, while ourReading counts files only, so the numbers agree
    // only if the archive has no folder entries.
    EXPECT_EQ(out.split('\n', Qt::SkipEmptyParts).size(), ourReading(archive, {}).size());
}

// The second password is three characters but nine bytes in UTF-8, so the tools and our reader
// must derive the key from the same bytes.
TEST_F(ZipInteropTest, AProtectedArchiveIsAes256DeflateForEveryEntryAndExtractsExactly) {
    for (const QString& password : {QStringLiteral("secret"), QStringLiteral("密码一")}) {
        SCOPED_TRACE(password.toStdString());
        const QString archive = createArchive(*env, password);
        const auto ours = ourReading(archive, password);
        QString listing;
        ASSERT_EQ(runTool(sevenZip(), {"l", "-slt", "-p" + password, archive}, &listing), 0);
        // With -slt 7-Zip prints a Method line for each entry. As many matches as files means that
        // none was stored in the clear or with a weaker cipher.
        EXPECT_EQ(listing.count("Method = AES-256 Deflate"), ours.size()) << listing.toStdString();

        QTemporaryDir seven;
        QTemporaryDir bsd;
        QString out;
        // 7-Zip takes the password and the target joined to their switches, and -y keeps it from
        // waiting for an answer. bsdtar below unpacks into its working folder, which is the last
        // argument.
        ASSERT_EQ(runTool(sevenZip(), {"x", "-y", "-p" + password, "-o" + seven.path(), archive}, &out), 0)
            << out.toStdString();
        ASSERT_EQ(runTool("bsdtar", {"--passphrase", password, "-xf", archive}, &out, bsd.path()), 0)
            << out.toStdString();
        // Comparing whole maps catches a missing or an extra file as well as differing bytes.
        EXPECT_EQ(treeOf(seven.path()), ours);
        EXPECT_EQ(treeOf(bsd.path()), ours);
    }
}

TEST_F(ZipInteropTest, ArchivesOfOtherToolsPreviewAndRestore) {
    // 7-Zip refuses to write WinZip AES with a password beyond ASCII; it reads one (above).
    const QString password = QStringLiteral("secret");
    const QString ours = shelf.keep(createArchive(*env, password), "ours.zip");
    QTemporaryDir tree;
    ASSERT_EQ(runTool(sevenZip(), {"x", "-y", "-p" + password, "-o" + tree.path(), ours}), 0);
    const QString seven = shelf.path("seven.zip");
    const QString bsd = shelf.path("bsd.zip");
    // Both tools pack "." from inside the unpacked tree, so the entry names stay relative to it
    // and no temporary path gets into the archive.
    ASSERT_EQ(runTool(sevenZip(), {"a", "-tzip", "-mem=AES256", "-p" + password, seven, "."}, nullptr, tree.path()), 0);
    ASSERT_EQ(
        runTool("bsdtar",
                {"--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", password, "-cf", bsd, "."},
                nullptr, tree.path()),
        0);

    // The packed size and the time can differ from tool to tool, so they are removed; the rest of
    // the preview must match as text.
    auto comparable = [this, &password](const QString& archive) {
        Json p = previewOf(*env, archive, password);
        p.erase("size");
        p.erase("timestamp");
        return p.dump();
    };
    const std::string expected = comparable(ours);
    QStringList expectedFiles;
    for (const QString& archive : {ours, seven, bsd}) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        EXPECT_EQ(comparable(archive), expected);
        // Each archive is restored into a fresh world; otherwise files and messages from the round
        // before could hide something this one failed to restore.
        env.reset();
        env = std::make_unique<TestEnv>();
        const auto result = restoreAll(*env, archive, password);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        // Our own archive comes first in the list, so its files become the yardstick for the other
        // two.
        if (expectedFiles.isEmpty()) expectedFiles = filesOf(*env);
        EXPECT_EQ(filesOf(*env), expectedFiles);
        EXPECT_EQ(rowsOf(*env, "SELECT COUNT(*) AS n FROM messages")[0]["n"], 5);
    }
    // Those archives carry no checksums; their authentication codes still catch a changed byte.
    QByteArray bytes = fileBytes(seven);
    // The first match is the name in the entry's own header, ahead of its data; the central
    // directory repeats it near the end of the file.
    const qsizetype database = bytes.indexOf("database/vorel_chat.db");
    ASSERT_GT(database, 0);
    // The name is 22 bytes long, so 400 bytes on from its start lies beyond the header, the salt
    // and the password check value, in the encrypted data. The password is thus still accepted,
    // and the result is Damaged, not WrongPassword. XOR with a nonzero value is sure to change the
    // byte.
    bytes[database + 400] = char(bytes[database + 400] ^ 0x5A);
    writeFile(shelf.path("tampered.zip"), bytes);
    EXPECT_EQ(restoreAll(*env, shelf.path("tampered.zip"), password).kind, BackupError::Kind::Damaged);
}

}  // namespace

namespace {

using Kind = BackupError::Kind;

// Archives written by a WinZip AES implementation of Python's (data/make_aes_archives.py): AE-1
// and AE-2, stored and deflated, every key size, sizes around the AES block and the read buffers.
class AesOracleTest : public AppTest {
protected:
    static void SetUpTestSuite() {
        s_made = new QTemporaryDir;
        QString output;
        s_ok = runTool("python3", {QStringLiteral(BACKUP_TEST_DATA "/make_aes_archives.py"), s_made->path()},
                       &output) == 0;
        // The skip message names one likely cause, so the script's own output is printed here to
        // show the real one.
        if (!s_ok) std::fprintf(stderr, "%s\n", qPrintable(output));
    }
    static void TearDownTestSuite() {
        delete s_made;
        s_made = nullptr;
    }
    void SetUp() override {
        AppTest::SetUp();
        if (!s_ok) GTEST_SKIP() << "python3 with cryptography is not installed (scripts/bootstrap.sh installs it)";
    }
    static QString made(const QString& name) { return s_made->path() + QLatin1Char('/') + name; }
    // Runs the reading and returns the kind of the BackupError it throws. Any other exception
    // passes through to the test framework. If nothing is thrown, the test is marked as failed,
    // and the returned kind only gives the caller a value.
    static Kind failureOf(const std::function<void()>& reading) {
        try {
            reading();
        } catch (const BackupError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no failure";
        return Kind::Failed;
    }

    static QTemporaryDir* s_made;
    static bool s_ok;
    // The letter ä takes two bytes in UTF-8, so these eight characters make nine bytes.
    static constexpr const char* kPassword = "pässword";
    ArchiveShelf shelf;
};

QTemporaryDir* AesOracleTest::s_made = nullptr;
bool AesOracleTest::s_ok = false;

TEST_F(AesOracleTest, EntriesOfAnotherImplementationDecryptToTheirExactBytes) {
    ZipExtractor zip(made("aes.zip"), QByteArray(kPassword));
    const QStringList expected = QDir(made("expected")).entryList(QDir::Files, QDir::Name);
    // Equal counts rule out entries that the expected folder does not know, which the loop over
    // its names would miss.
    ASSERT_EQ(zip.entries().size(), size_t(expected.size()));
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(zip.read(name, qint64(1) << 30), fileBytes(made("expected/" + name)));
    }
    QTemporaryDir target;
    // Unpacking the whole archive must give the same bytes as reading the entries singly.
    zip.extract(target.path(), {}, ExtractLimits{});
    for (const QString& name : expected)
        EXPECT_EQ(fileBytes(target.path() + "/" + name), fileBytes(made("expected/" + name))) << name.toStdString();
}

TEST_F(AesOracleTest, AWrongPasswordAChangedByteAndAWrongChecksumAreRefused) {
    const QString entry = QStringLiteral("e3145735-aes256-ae2-m8.bin");
    // Opening and reading share one lambda, so the test does not fix which of the two reports the
    // failure.
    EXPECT_EQ(failureOf([&] { (void)ZipExtractor(made("aes.zip"), "password").read(entry, qint64(1) << 30); }),
              Kind::WrongPassword);
    EXPECT_EQ(failureOf([&] { (void)ZipExtractor(made("aes.zip"), {}).read(entry, qint64(1) << 30); }),
              Kind::PasswordNeeded);
    EXPECT_EQ(failureOf([&] { (void)ZipExtractor(made("bad-crc.zip"), kPassword).read("note.txt", 1 << 20); }),
              Kind::Damaged);
    // One byte of a stored entry's encrypted data changed, far from its ends: its code no longer
    // matches.
    const QString stored = QStringLiteral("e3145735-aes256-ae2-m0.bin");
    QByteArray bytes = fileBytes(made("aes.zip"));
    const qsizetype at = bytes.indexOf(stored.toUtf8());
    ASSERT_GT(at, 0);
    // The offset counts from the name in the entry's header, so the entry must hold well over
    // 1,000,000 bytes for the change to fall in its data. Flipping one bit is enough.
    bytes[at + 1'000'000] = char(bytes[at + 1'000'000] ^ 0x01);
    writeFile(shelf.path("changed.zip"), bytes);
    EXPECT_EQ(failureOf([&] { (void)ZipExtractor(shelf.path("changed.zip"), kPassword).read(stored, qint64(1) << 30); }),
              Kind::Damaged);
    ZipExtractor other(shelf.path("changed.zip"), kPassword);
    // Damage is found entry by entry: one changed entry must not stop the others from being read.
    EXPECT_EQ(other.read("e17-aes128-ae1-m0.bin", 1 << 20), fileBytes(made("expected/e17-aes128-ae1-m0.bin")))
        << "the other entries read as before";
}

}  // namespace
