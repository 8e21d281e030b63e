/*
 * Checks the texts in English and Chinese and the way the active language is chosen. LocaleService
 * takes the stored choice or, without one, the system language; GlobalLocalizationService is
 * initialized after it, and T::current() and isChineseLocale() then reflect the outcome. Storing a
 * new choice in the preferences switches the texts later, which the tests observe through a
 * cache-reset counter. Both services are process-wide singletons, so a restart is imitated by
 * resetting them, and the system language is overridden so that the machine's own setting does not
 * decide.
 */
#include "core/app_localizations.h"
#include "core/app_localizations_zh.h"
#include "core/l10n.h"
#include "core/qt_translations.h"
#include "plugins/json_preference_store.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"

#include <QCoreApplication>

using namespace vorel;

namespace {
class LocalizationTest : public test::CoreTest {};

// Each member's text in one language, so a table shows all 28 side by side.
QStringList allTexts(const AppLocalizations& t) {
    // Both languages get the same arguments, so a difference between two lists comes from the
    // templates. The position in this list is the member number in a failure message, and a text
    // added here also needs the count of 28 raised in the test that walks the list.
    return {t.dateTimePromptFormat(),
            t.currentTimeFunc("T"),
            t.ifRoleCardNoTimeSetUseSystemTimeFunc("T"),
            t.historyMessagesExcludedByTokenLimit(),
            t.historyMessagesExcludedByTokenLimitToast(),
            t.startKnowledgeBaseSearch(),
            t.knowledgeBaseQueryTextFunc("q"),
            t.knowledgeBaseSearchStartSuccess(),
            t.knowledgeBaseReadSuccessFunc("B", 3),
            t.knowledgeBaseSearchResultsFunc("B", 2, 0.7),
            t.knowledgeBaseSearchResultsTopResultFunc(0.85),
            t.knowledgeBaseSearchResultsFiltedFunc(1, 5),
            t.knowledgeBaseSearchResultsRowFunc(1, "p", 1.0),
            t.knowledgeBaseSearchResultsNotFound(),
            t.knowledgeBaseSearchResultsNotFoundFunc(0.5),
            t.knowledgeBaseSearchFailedByTokenLimit(),
            t.knowledgeBaseSearchFailedByNoKnowledgeBooks(),
            t.knowledgeBaseSearchFailedByUserMessageEmpty(),
            t.knowledgeBaseSearchFailedByVectorizationService(),
            t.knowledgeBaseSearchFailedByError("e"),
            t.knowledgeBaseSearchFailedFunc("B", "e"),
            t.persistentMemoryFoundResultsFunc(4),
            t.persistentMemoryResultsFilterFunc(2),
            t.persistentMemoryResultsNotFound(),
            t.persistentMemoryResultsAllDuplicate(),
            t.persistentMemorySearchFailedFunc("e"),
            t.useEventDescriptionInsteadOfScenarioFunc("d"),
            t.useEventPostHistoryInstructionsInsteadOfRoleCardFunc("i")};
}
}  // namespace

TEST_F(LocalizationTest, TemplatesInsertArgumentsExactly) {
    // Looks up each language directly, so both can be compared without initializing the services.
    auto en = AppLocalizations::lookup("en");
    auto zh = AppLocalizations::lookup("zh");
    struct Row {
        const char* name;
        QString got;
        const char* want;
    };
    // Spaces and punctuation are part of the expectation, down to a full-width opening bracket
    // closed by an ASCII one. A whole number passed as a real keeps its fraction, so 1 reads "1.0"
    // while 0.85 stays as it is.
    const Row rows[] = {
        {"top result", en->knowledgeBaseSearchResultsTopResultFunc(0.85), "Highest similarity result: 0.85"},
        {"real keeps a fraction", zh->knowledgeBaseSearchResultsTopResultFunc(1), "最高相似度结果：1.0"},
        {"english row has three spaces", en->knowledgeBaseSearchResultsRowFunc(2, "abc", 0.9),
         "   Query result #2: similarity=0.9, content preview=abc"},
        {"chinese row has two spaces", zh->knowledgeBaseSearchResultsRowFunc(2, "abc", 0.9),
         "  查询结果 #2: 相似度=0.9, 内容预览=abc"},
        {"quoted book", en->knowledgeBaseReadSuccessFunc("Lore", 7), "Read 7 records from knowledge base \"Lore\""},
        {"mixed brackets", zh->knowledgeBaseSearchResultsFunc("书", 3, 0.7),
         "在知识库\"书\"中找到3条相关资料（相似度阈值: 0.7)"},
        {"not found threshold", zh->knowledgeBaseSearchResultsNotFoundFunc(0.25),
         "未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：0.25)"},
        {"filtered", en->knowledgeBaseSearchResultsFiltedFunc(3, 5),
         "Selected 3 related records in knowledge base (maximum recall count limit: 5)"},
        {"date pattern", zh->dateTimePromptFormat(), "yyyy年MM月dd日HH点"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.got, QString::fromUtf8(r.want));
    }
    // The English pattern shows 14:05, while the Chinese one stops at the hour and drops the five
    // minutes. Its Chinese characters are not format letters, so QDateTime copies them as they
    // stand.
    const QDateTime t(QDate(2024, 5, 3), QTime(14, 5));
    EXPECT_EQ(t.toString(en->dateTimePromptFormat()), "2024/05/03 14:05");
    EXPECT_EQ(t.toString(zh->dateTimePromptFormat()), QString::fromUtf8("2024年05月03日14点"));
}

TEST_F(LocalizationTest, UnsupportedLanguageFailsWithTheDelegateMessage) {
    try {
        (void)AppLocalizations::lookup("fr");
        FAIL() << "expected a failure";
    } catch (const std::invalid_argument& e) {
        // The prefix ends right after the language, so whatever the message says beyond that is
        // left open.
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith("AppLocalizations.delegate failed to load unsupported locale \"fr"));
    }
}

// The choice is a preference: storing it (as the settings page does) switches the language of
// every text, and the next start-up finds it again.
TEST_F(LocalizationTest, StoringALanguageChangesEveryTextAndSurvivesARestart) {
    // The resets stay registered for the process: the count outlives the test.
    static int cacheResets = 0;
    // A static initializer runs once per process, so repeating the test in one process does not
    // register a second reset, which would raise the counter by two for one switch.
    static const bool registered = [] {
        LocaleService::addLanguageCacheReset([] { ++cacheResets; });
        return true;
    }();
    (void)registered;
    // The locale has to be settled first, because the texts loaded next depend on it.
    QCoro::waitFor(LocaleService::instance().initialize(env->stores().preferences().getSelectedLocale()));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    // Taken from the live texts before the system language is overridden. The comparison with
    // Chinese in the loop below would fail if this list were not English.
    const QStringList english = allTexts(*T::current());

    // With a Chinese system, "en" has to win over the platform and "system" has to lead back to
    // Chinese.
    LocaleService::setSystemLocaleOverride(QStringLiteral("zh_CN"));
    struct Step {
        const char* choice;
        bool chinese;
    };
    // Starting from English, each step changes the language again, so each one must cause a reset.
    const Step steps[] = {{"zh", true}, {"en", false}, {"system", true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.choice);
        const int before = cacheResets;
        env->stores().preferences().setSelectedLocale(QString::fromLatin1(s.choice));
        // The switch may arrive after the setter has returned, so the texts are read only once the
        // counter has moved. ASSERT stops here, as the checks below would otherwise read the old
        // language.
        ASSERT_TRUE(test::waitUntil([&] { return cacheResets == before + 1; }));
        EXPECT_EQ(isChineseLocale(), s.chinese);
        const QStringList texts = allTexts(*T::current());
        ASSERT_EQ(texts.size(), 28);
        const QStringList chinese = allTexts(*AppLocalizations::lookup("zh"));
        for (int i = 0; i < 28; ++i) {
            EXPECT_EQ(texts[i], s.chinese ? chinese[i] : english[i]) << "member " << i;
            // A member with equal texts would pass the check above in either language and so prove
            // nothing about the switch.
            EXPECT_NE(chinese[i], english[i]) << "member " << i << " is the same in both languages";
        }
        // The choice is stored as given; "system" is kept as that word, not as the language it
        // leads to.
        EXPECT_EQ(env->preferences().getString("selected_locale"), QString::fromLatin1(s.choice));
    }
    EXPECT_FALSE(LocaleService::instance().currentLocale().has_value()) << "system follows the platform";

    // The system now says English, so Chinese after the restart can only come from the stored
    // choice.
    LocaleService::setSystemLocaleOverride(QStringLiteral("en_US"));
    env->stores().preferences().setSelectedLocale(QStringLiteral("zh"));
    env->reopenPreferences();
    // Drops the choice held in memory, so initialize has to work from the value read out of the
    // reopened preferences.
    LocaleService::instance().reset();
    QCoro::waitFor(LocaleService::instance().initialize(env->stores().preferences().getSelectedLocale()));
    EXPECT_TRUE(isChineseLocale()) << "the choice survives a restart";
}

TEST_F(LocalizationTest, SystemLanguageDecidesWithoutAChoice) {
    struct Row {
        const char* system;
        bool chinese;
    };
    // Region and script make no difference for Chinese. French has no texts of its own, yet as a
    // system language it starts without the failure that a direct lookup of "fr" gives.
    const Row rows[] = {{"zh_TW", true}, {"zh_Hans_CN", true}, {"zh", true}, {"fr_FR", false}, {"en_GB", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.system);
        LocaleService::setSystemLocaleOverride(QString::fromLatin1(r.system));
        // Both services are reset for each row, otherwise the language of the row before could
        // remain. The empty text given to initialize stands for no stored choice.
        GlobalLocalizationService::instance().reset();
        LocaleService::instance().reset();
        QCoro::waitFor(LocaleService::instance().initialize(QString()));
        QCoro::waitFor(GlobalLocalizationService::instance().initialize());
        EXPECT_EQ(isChineseLocale(), r.chinese);
    }
    // "iw" is the old code for Hebrew; it is replaced by "he" and the region is cut off.
    EXPECT_EQ(LocaleService::languageCode("iw_IL"), "he");
}

TEST_F(LocalizationTest, CurrentBeforeInitializeIsEnglishAndNotKept) {
    LocaleService::setSystemLocaleOverride(QStringLiteral("zh_CN"));
    // Asking this early gives English although the system is Chinese. If that answer were cached,
    // the same question after initialization would still say English.
    EXPECT_FALSE(isChineseLocale());
    QCoro::waitFor(LocaleService::instance().initialize(QString()));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    EXPECT_TRUE(isChineseLocale());
}

// Qt's own texts (file dialogs, standard buttons) follow the interface language.
TEST_F(LocalizationTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    // These are lambdas because translate looks at the translators installed at the moment of the
    // call; a stored string would not follow the switch.
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    useLanguage("en");
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
    // Qt's source texts are English already, so no catalogue is installed and the name is empty.
    EXPECT_EQ(QtTranslations::installed(), QString());
    useLanguage("zh");
    // ASSERT, because without Qt's Chinese catalogue the comparisons after it could not hold.
    ASSERT_EQ(QtTranslations::installed(), QStringLiteral("zh")) << "Debian's qt6-translations-l10n";
    EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
    EXPECT_EQ(cancel(), QStringLiteral("取消"));
    useLanguage("en");
    // Going back to English must remove the Chinese translator, or its texts would stay in the
    // dialogs.
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    useLanguage("zh");
    GlobalLocalizationService::instance().reset();
    EXPECT_EQ(QtTranslations::installed(), QString()) << "a fresh start-up has none";
}
