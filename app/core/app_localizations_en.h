/*
 * Declares the English implementation of the AppLocalizations interface. Callers can work through
 * the base class, and virtual dispatch picks the wording of the language object they hold. The
 * class adds no data members and is final, so a variant of English needs its own subclass of the
 * base.
 */
#pragma once

#include "core/app_localizations.h"

namespace vorel {

// The English table.
class VOREL_EXPORT AppLocalizationsEn final : public AppLocalizations {
public:
    // Hands the language code en to the base class, the only value that is set at construction.
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}
    // With override, a signature that drifts from the base fails to compile instead of silently
    // adding an unrelated method.
    QString dateTimePromptFormat() const override;
    QString currentTimeFunc(const QString& time) const override;
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& time) const override;
    QString historyMessagesExcludedByTokenLimit() const override;
    QString historyMessagesExcludedByTokenLimitToast() const override;
    QString startKnowledgeBaseSearch() const override;
    QString knowledgeBaseQueryTextFunc(const QString& text) const override;
    QString knowledgeBaseSearchStartSuccess() const override;
    QString knowledgeBaseReadSuccessFunc(const QString& book, int count) const override;
    // Parameter order is shared by the languages; each translation may place the values in its own
    // order.
    QString knowledgeBaseSearchResultsFunc(const QString& book, int count, double threshold) const override;
    QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const override;
    QString knowledgeBaseSearchResultsFiltedFunc(int selected, int maxCount) const override;
    QString knowledgeBaseSearchResultsRowFunc(int index, const QString& preview, double similarity) const override;
    QString knowledgeBaseSearchResultsNotFound() const override;
    // Takes the threshold so the text can show the value to lower.
    QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const override;
    QString knowledgeBaseSearchFailedByTokenLimit() const override;
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override;
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override;
    QString knowledgeBaseSearchFailedByVectorizationService() const override;
    QString knowledgeBaseSearchFailedByError(const QString& error) const override;
    // Book first, then error: both are strings, so a swap would compile.
    QString knowledgeBaseSearchFailedFunc(const QString& book, const QString& error) const override;
    QString persistentMemoryFoundResultsFunc(int count) const override;
    QString persistentMemoryResultsFilterFunc(int count) const override;
    QString persistentMemoryResultsNotFound() const override;
    QString persistentMemoryResultsAllDuplicate() const override;
    QString persistentMemorySearchFailedFunc(const QString& error) const override;
    QString useEventDescriptionInsteadOfScenarioFunc(const QString& description) const override;
    QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& instructions) const override;
};

}  // namespace vorel
