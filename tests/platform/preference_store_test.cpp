/*
 * Writes preferences through the test environment's store, reopens it as an application restart
 * would, and checks what the reopened store gives back. After reopenPreferences() the tests fetch
 * the store again through env->preferences(), so the reads go to the reopened one. The later tests
 * add two rules about the file behind it: many quick changes share one write, and content that
 * cannot be read is moved beside the file.
 */
#include "plugins/json_preference_store.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace vorel;

namespace {
class PreferenceStoreTest : public test::AppTest {};
}  // namespace

TEST_F(PreferenceStoreTest, EveryTypeSurvivesARestartAsItself) {
    auto& p = env->preferences();
    p.setInt("i", 400);
    p.setDouble("d", 400.0);
    p.setString("s", "true");
    p.setBool("b", true);
    p.setStringList("l", {"a", "", "中文"});
    // This is 4292128567, above the signed 32-bit limit of 2147483647, so a path through a plain
    // int would change it.
    p.setInt("big", 0xFFD4AF37LL);
    env->reopenPreferences();
    auto& q = env->preferences();
    EXPECT_EQ(q.getInt("i"), 400);
    EXPECT_FALSE(q.getBool("s").has_value()) << "a text is not a boolean";
    EXPECT_EQ(q.getString("s"), QString("true"));
    // 400.0 has no fraction, so a file that stored it as 400 would bring it back as an integer and
    // also break the getInt("d") check below.
    EXPECT_TRUE(std::holds_alternative<double>(*q.get("d")));
    EXPECT_EQ(q.getBool("b"), true);
    EXPECT_EQ(q.getStringList("l"), (QStringList{"a", "", "中文"}));
    EXPECT_EQ(q.getInt("big"), 0xFFD4AF37LL);
    EXPECT_EQ(q.getDouble("i"), 400.0) << "an integer reads as a real too";
    EXPECT_FALSE(q.getInt("d").has_value());
}

TEST_F(PreferenceStoreTest, BurstOfWritesCostsOneFileWrite) {
    auto& p = env->preferences();
    QStringList big;
    for (int i = 0; i < 2000; ++i) big << QString("entry %1").arg(i);
    // Taken before the burst, so a write that happened in the middle of the loop would be counted
    // too.
    const int before = p.writeCount();
    for (int i = 0; i < 50; ++i) p.setStringList("list", big + QStringList{QString::number(i)});
    ASSERT_TRUE(test::waitUntil([&] { return p.writeCount() > before; }));
    EXPECT_EQ(p.writeCount(), before + 1);
    env->reopenPreferences();
    EXPECT_EQ(env->preferences().getStringList("list")->last(), "49");
}

TEST_F(PreferenceStoreTest, RemovedKeyStaysRemovedAndCorruptFileIsKeptAside) {
    auto& p = env->preferences();
    p.setString("k", "v");
    EXPECT_TRUE(p.remove("k"));
    EXPECT_FALSE(p.remove("k"));
    env->reopenPreferences();
    EXPECT_FALSE(env->preferences().contains("k"));

    // Two damaged starts in a row: both damaged files are kept, byte for byte.
    const QString path = env->preferences().filePath();
    const QFileInfo info(path);
    // The second text is an object cut off after its key. The two differ so that the last check
    // can tell which one was kept.
    const QList<QByteArray> damaged = {"{not json", QByteArray("{\"k\": ", 6)};
    for (const QByteArray& bytes : damaged) {
        {
            // The inner scope closes the file, which puts the bytes on disk before the store is
            // reopened and reads them.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        env->reopenPreferences();
        EXPECT_TRUE(env->preferences().keys().isEmpty());
    }
    // Both damaged starts follow within moments, so their names must differ; a reused name would
    // leave one file here instead of two.
    const QStringList aside = info.dir().entryList({info.fileName() + ".corrupt-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
    QList<QByteArray> kept;
    for (const QString& name : aside) {
        QFile f(info.dir().filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        kept << f.readAll();
    }
    EXPECT_TRUE(kept.contains(damaged[0]) && kept.contains(damaged[1]));
}
