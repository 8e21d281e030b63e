/*
 * Supplies the English wording for time prompts, token limit notices, knowledge base search
 * progress and persistent memory results. Methods without parameters return a fixed literal, while
 * those with parameters join literal pieces and their arguments with + into a new QString.
 * Integers become text through QString::number and doubles through formatReal. Nothing is kept
 * between calls, so the order of calls does not matter.
 */
#include "core/app_localizations_en.h"

namespace vorel {

using namespace Qt::StringLiterals;

// Gives a pattern, not a finished date. In Qt's date format MM is the month and mm the minutes, so
// the letter case matters: 5 March 2024 at 14:07 comes out as 2024/03/05 14:07.
QString AppLocalizationsEn::dateTimePromptFormat() const { return QStringLiteral("yyyy/MM/dd HH:mm"); }

// Expects time as finished text and appends it unchanged, so any date formatting must happen
// before the call.
QString AppLocalizationsEn::currentTimeFunc(const QString& time) const { return u"Current time: "_s + time; }

QString AppLocalizationsEn::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& time) const {
    // The sentence is an instruction with a condition in it: the code does not check whether a
    // role card sets a time, it only states the rule and appends the system time.
    return u"If role card no time set use system time: "_s + time;
}

QString AppLocalizationsEn::historyMessagesExcludedByTokenLimit() const {
    return QStringLiteral("Due to the token limit, history messages were excluded from the context");
}

QString AppLocalizationsEn::historyMessagesExcludedByTokenLimitToast() const {
    // Unlike the context notice above, this one also names the setting to change.
    return QStringLiteral(
        "History messages were excluded. Increase Max Tokens in chat settings to include more history.");
}

QString AppLocalizationsEn::startKnowledgeBaseSearch() const {
    return QStringLiteral("Start knowledge base search...");
}

QString AppLocalizationsEn::knowledgeBaseQueryTextFunc(const QString& text) const {
    // The query text is appended whole, with no shortening or quoting.
    return u"Knowledge base query text: "_s + text;
}

QString AppLocalizationsEn::knowledgeBaseSearchStartSuccess() const {
    return QStringLiteral(
        "Successfully converted the question to a vector, starting to search for related information in the knowledge base...");
}

QString AppLocalizationsEn::knowledgeBaseReadSuccessFunc(const QString& book, int count) const {
    // The sentence puts count before book, the reverse of the parameter order. With book Lore and
    // count 12 it reads: Read 12 records from knowledge base "Lore".
    return u"Read "_s + QString::number(count) + u" records from knowledge base \""_s + book + u"\""_s;
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsFunc(const QString& book, int count, double threshold) const {
    // The book name is placed between quotation marks as it stands; quotation marks inside the
    // name are not escaped. The threshold goes through formatReal because QString::number would by
    // default cut a double to six significant digits.
    return u"Found "_s + QString::number(count) + u" related records in knowledge base \""_s + book +
           u"\" (similarity threshold: "_s + formatReal(threshold) + u")"_s;
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsTopResultFunc(double similarity) const {
    return u"Highest similarity result: "_s + formatReal(similarity);
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsFiltedFunc(int selected, int maxCount) const {
    // Both numbers are plain ints that would swap without a compile error: selected comes first,
    // then the limit. Arguments 3 and 5 give 3 selected records and a recall limit of 5.
    return u"Selected "_s + QString::number(selected) +
           u" related records in knowledge base (maximum recall count limit: "_s + QString::number(maxCount) + u")"_s;
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsRowFunc(int index, const QString& preview,
                                                              double similarity) const {
    // The leading spaces indent the row. The index is printed as passed, with no offset added, so
    // the caller decides whether rows count from 0 or 1. The preview goes last and is not
    // shortened here, so a long one cannot push the similarity out of sight.
    return u"   Query result #"_s + QString::number(index) + u": similarity="_s + formatReal(similarity) +
           u", content preview="_s + preview;
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFound() const {
    // This variant points at the configuration; the overload-like method below takes the threshold
    // and suggests lowering it instead.
    return QStringLiteral(
        "No relevant knowledge base content found, please check if the knowledge base configuration is correct");
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const {
    return u"No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: "_s +
           formatReal(threshold) + u")"_s;
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByTokenLimit() const {
    return QStringLiteral("Due to token limit, cannot add knowledge base content");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByNoKnowledgeBooks() const {
    return QStringLiteral(
        "No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByUserMessageEmpty() const {
    return QStringLiteral("User message is empty, cannot perform knowledge base search");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByVectorizationService() const {
    return QStringLiteral(
        "Vectorization service not initialized, cannot use knowledge base (please check the vector model configuration in the API settings)");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByError(const QString& error) const {
    // Used when no single book is named; knowledgeBaseSearchFailedFunc adds the book to the error
    // text.
    return u"Knowledge base search failed: "_s + error;
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedFunc(const QString& book, const QString& error) const {
    return u"Search knowledge base \""_s + book + u"\" failed: "_s + error;
}

QString AppLocalizationsEn::persistentMemoryFoundResultsFunc(int count) const {
    // A count of 0 would still give a grammatical line, but persistentMemoryResultsNotFound has
    // its own wording for an empty result.
    return u"Found "_s + QString::number(count) + u" related history conversations from persistent memory"_s;
}

QString AppLocalizationsEn::persistentMemoryResultsFilterFunc(int count) const {
    return u"Persistent memory filter: filtered out "_s + QString::number(count) + u" unique messages"_s;
}

QString AppLocalizationsEn::persistentMemoryResultsNotFound() const {
    return QStringLiteral("Persistent memory search did not find related history conversations");
}

QString AppLocalizationsEn::persistentMemoryResultsAllDuplicate() const {
    // Separate from the not-found text: here the search did return results, but they were all
    // duplicates.
    return QStringLiteral("Persistent memory search results are all duplicate messages, skip addition");
}

QString AppLocalizationsEn::persistentMemorySearchFailedFunc(const QString& error) const {
    return u"Searching persistent memory failed: "_s + error;
}

QString AppLocalizationsEn::useEventDescriptionInsteadOfScenarioFunc(const QString& description) const {
    // The description is appended in full, so the line grows with it and keeps any line breaks it
    // contains.
    return u"Use event description instead of scenario: "_s + description;
}

QString AppLocalizationsEn::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& instructions) const {
    return u"Use event post history instructions instead of role card: "_s + instructions;
}

}  // namespace vorel
