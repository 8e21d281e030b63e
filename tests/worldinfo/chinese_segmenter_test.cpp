/*
 * Checks how Chinese text is cut into words in search mode and in index mode. Where Python can
 * import jieba, both modes are compared with its output over a fixed corpus, and a hand-written
 * table covers what must hold without it. The loading tests drive load() directly on broken
 * folders and shared() through a helper that turns a failure into a null pointer. The folder
 * override is static state of the segmenter, so the test that sets it also takes it back.
 */
#include "worldinfo/chinese_segmenter.h"

#include "core/json.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

using namespace vorel;
using Mode = ChineseSegmenter::Mode;

namespace {

// Prose, names the dictionary does not know, Latin words and digits glued to Chinese, decimals
// and percentages, runs of spaces and line breaks, full-width punctuation.
const QStringList kCorpus = {
    QStringLiteral("中华人民共和国成立于1949年10月1日"),
    QStringLiteral("Hello world"),
    QStringLiteral("我们在2024年用Python3写了一个搜索引擎，速度提升了35.5%。"),
    QStringLiteral("小明硕士毕业于中国科学院计算所，后在日本京都大学深造"),
    QStringLiteral("他来到了网易杭研大厦"),
    QStringLiteral("我爱北京天安门 I love Beijing"),
    QStringLiteral("今天天气不错  适合出去走走\n明天可能下雨\r\n后天晴"),
    QStringLiteral("iPhone15和MacBookPro是苹果公司的产品"),
    QStringLiteral("工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作"),
    QStringLiteral("结婚的和尚未结婚的"),
    QStringLiteral("王小二在abc123上发了帖子，123abc是他的密码"),
    QStringLiteral("长春市长春节讲话"),
    QStringLiteral("人工智能和机器学习正在改变世界，GPT4o与Claude都很强"),
    QStringLiteral("韩冰冰喜欢吃麻辣烫和烤冷面"),
    QStringLiteral("这是一段很长的文字用于测试分词器在处理连续中文时的表现以及未登录词如璐璐娜娜的识别"),
    QStringLiteral("3.1415926 和 2.71828 都是常数"),
    QStringLiteral("深度学习模型Transformer架构在2017年提出，参数量从1亿增长到1750亿"),
    QStringLiteral("她轻轻地推开那扇吱呀作响的木门，屋里弥漫着淡淡的檀香"),
    QStringLiteral("第三章 风起云涌 Chapter 3 The Storm"),
    QStringLiteral("小红书上有人说喝了8杯水之后皮肤变好了"),
    // Full case folding: a word-final capital sigma, one before a case-ignorable mark, a dotted I.
    QStringLiteral("ΟΔΟΣ ΣΟΦΟΣ. Σ ΑΣ΄Β ΚΟΣΜΟΣ’ İstanbul"),
};

// Blocks on the coroutine and turns a load exception into a null pointer, so that tests can assert
// on the result instead of catching.
std::shared_ptr<const ChineseSegmenter> sharedSegmenter() {
    return QCoro::waitFor([]() -> QCoro::Task<std::shared_ptr<const ChineseSegmenter>> {
        try {
            std::shared_ptr<const ChineseSegmenter> loaded = co_await ChineseSegmenter::shared();
            co_return loaded;
        } catch (const std::exception&) {
            co_return std::shared_ptr<const ChineseSegmenter>();
        }
    }());
}

QString debianPython() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

// The reference segmentation of each text, lower-cased first as ours folds it: {"search": [[...]],
// "index": [[...]]}; nullopt when the reference is not installed.
std::optional<Json> referenceCuts(const QStringList& texts) {
    // The texts are lower-cased in Python as well, so the comparison covers case folding together
    // with the cuts.
    static const char* script = R"PY(
import json, sys, logging
import jieba
jieba.setLogLevel(logging.ERROR)
texts = json.load(sys.stdin)
print(json.dumps({"search": [list(jieba.cut(t.lower(), HMM=True)) for t in texts],
                  "index": [list(jieba.cut_for_search(t.lower(), HMM=True)) for t in texts]}))
)PY";
    // A separate import tries the module first. A Python that does not start, a timeout and a
    // non-zero exit all end in nullopt.
    QProcess probe;
    probe.start(debianPython(), {QStringLiteral("-c"), QStringLiteral("import jieba")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return std::nullopt;
    QProcess p;
    p.start(debianPython(), {QStringLiteral("-c"), QString::fromLatin1(script)});
    // The texts travel over standard input, which spares them any command-line quoting. json.load
    // reads to the end of its input, so without closing the write channel the script would wait
    // until the timeout.
    p.write(dumpCompact(toJsonArray(texts)).toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return std::nullopt;
    return parseJson(p.readAllStandardOutput());
}

class ChineseSegmenterTest : public test::AppTest {};

TEST_F(ChineseSegmenterTest, BothModesMatchTheReferenceOnTheGoldenCorpus) {
    const auto segmenter = sharedSegmenter();
    ASSERT_TRUE(segmenter) << "shipped dictionaries did not load from "
                           << ChineseSegmenter::dictionaryDir().toStdString();
    const std::optional<Json> reference = referenceCuts(kCorpus);
    if (!reference) GTEST_SKIP() << "python3-jieba is not installed";
    // Both result lists are parallel to the corpus, so one index serves the text and its two
    // reference cuts.
    for (qsizetype i = 0; i < kCorpus.size(); ++i) {
        SCOPED_TRACE(kCorpus[i].toStdString());
        EXPECT_EQ(segmenter->cut(kCorpus[i], Mode::Search), jsonStringList((*reference)["search"][size_t(i)]));
        EXPECT_EQ(segmenter->cut(kCorpus[i], Mode::Index), jsonStringList((*reference)["index"][size_t(i)]));
    }
}

// What the index relies on even where the reference is absent.
TEST_F(ChineseSegmenterTest, FoldsCaseKeepsSpacesAndAddsSubWordsInIndexMode) {
    const auto segmenter = sharedSegmenter();
    ASSERT_TRUE(segmenter);
    struct Case {
        const char* name;
        QString text;
        Mode mode;
        QStringList words;
    };
    // Index mode lists the shorter words first. For 中华人民共和国 these are the two-character words from
    // left to right, then the three-character 共和国, then the whole word. Spaces and symbols come
    // out one at a time and are not dropped.
    const Case cases[] = {
        {"latin words folded, the space a word", QStringLiteral("Hello World"), Mode::Search, {"hello", " ", "world"}},
        {"each space its own word", QStringLiteral("a  b"), Mode::Search, {"a", " ", " ", "b"}},
        {"sub-words before the long word",
         QStringLiteral("中华人民共和国"),
         Mode::Index,
         {"中华", "华人", "人民", "共和", "共和国", "中华人民共和国"}},
        {"search mode keeps the long word whole", QStringLiteral("中华人民共和国"), Mode::Search, {"中华人民共和国"}},
        {"empty text", QString(), Mode::Search, {}},
        {"symbols one by one", QStringLiteral("😀!!"), Mode::Search, {"😀", "!", "!"}},
        {"a word-final capital sigma folds to the final form", QStringLiteral("ΟΔΟΣ"), Mode::Search,
         {"ο", "δ", "ο", "ς"}},
        {"a leading zero-width no-break space is kept",
         QString(QChar(0xFEFF)) + QStringLiteral("hi"),
         Mode::Search,
         {QString(QChar(0xFEFF)), QStringLiteral("hi")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmenter->cut(c.text, c.mode), c.words);
    }
}

TEST_F(ChineseSegmenterTest, MissingOrMalformedDictionaryIsAnErrorNotACrash) {
    const QString shipped = ChineseSegmenter::dictionaryDir();
    struct Case {
        const char* name;
        QByteArray dictionary;  // empty: file absent
        bool copyModel;
    };
    // Each row breaks the folder in another way: nothing there, a second dictionary line with two
    // fields instead of three, and a well-formed dictionary without its model.
    const Case cases[] = {
        {"no files", {}, false},
        {"dictionary line without a tag", "中国 100 ns\n人民 50\n", true},
        {"model missing", "中国 100 ns\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The file object closes at the end of this block, which puts the bytes on disk before
        // load() opens the folder.
        if (!c.dictionary.isEmpty()) {
            QFile f(dir.filePath(QStringLiteral("jieba.dict.utf8")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.dictionary);
        }
        // With the model in place, the bad dictionary line is what is left to cause the exception.
        if (c.copyModel)
            ASSERT_TRUE(QFile::copy(shipped + QStringLiteral("/hmm_model.utf8"),
                                    dir.filePath(QStringLiteral("hmm_model.utf8"))));
        EXPECT_THROW((void)ChineseSegmenter::load(dir.path()), std::runtime_error);
    }
}

TEST_F(ChineseSegmenterTest, SharedLoadIsRetriedAfterAFailure) {
    QTemporaryDir empty;
    // An empty folder makes the load fail. The null result also requires that shared() does not
    // hand out a segmenter loaded earlier from another folder.
    ChineseSegmenter::overrideDictionaryDir(empty.path());
    EXPECT_FALSE(sharedSegmenter());
    // An empty override leads back to a folder that loads. Without this line the second attempt
    // would fail for the same reason as the first.
    ChineseSegmenter::overrideDictionaryDir({});
    const auto first = sharedSegmenter();
    ASSERT_TRUE(first);
    // Compares the pointers, not the contents: a second load would give another object and fail
    // here.
    EXPECT_EQ(sharedSegmenter(), first) << "loaded once, then shared";
}

}  // namespace
