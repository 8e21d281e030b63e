#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <memory>

namespace vorel {

// The shared text table: the date pattern and the sentences that the chat turn writes into the
// assembled context and the thinking log. Two stateless implementations, English and Chinese.
class VOREL_EXPORT AppLocalizations {
public:
    explicit AppLocalizations(QString localeName) : m_localeName(std::move(localeName)) {}
    virtual ~AppLocalizations() = default;

    // "en" or "zh".
    [[nodiscard]] const QString& localeName() const { return m_localeName; }

    // The implementation for a language code ("en", "zh"); throws std::invalid_argument for any other.
    [[nodiscard]] static std::shared_ptr<const AppLocalizations> lookup(const QString& languageCode);

    // How reals appear inside the texts: the shortest form that reads back as the same value, always
    // with a fractional part (0.85, 1.0).
    [[nodiscard]] static QString formatReal(double value);

    virtual QString dateTimePromptFormat() const = 0;
    virtual QString currentTimeFunc(const QString& time) const = 0;
    virtual QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& time) const = 0;
    virtual QString historyMessagesExcludedByTokenLimit() const = 0;
    virtual QString historyMessagesExcludedByTokenLimitToast() const = 0;
    virtual QString startKnowledgeBaseSearch() const = 0;
    virtual QString knowledgeBaseQueryTextFunc(const QString& text) const = 0;
    virtual QString knowledgeBaseSearchStartSuccess() const = 0;
    virtual QString knowledgeBaseReadSuccessFunc(const QString& book, int count) const = 0;
    virtual QString knowledgeBaseSearchResultsFunc(const QString& book, int count, double threshold) const = 0;
    virtual QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const = 0;
    virtual QString knowledgeBaseSearchResultsFiltedFunc(int selected, int maxCount) const = 0;
    virtual QString knowledgeBaseSearchResultsRowFunc(int index, const QString& preview, double similarity) const = 0;
    virtual QString knowledgeBaseSearchResultsNotFound() const = 0;
    virtual QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const = 0;
    virtual QString knowledgeBaseSearchFailedByTokenLimit() const = 0;
    virtual QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const = 0;
    virtual QString knowledgeBaseSearchFailedByUserMessageEmpty() const = 0;
    virtual QString knowledgeBaseSearchFailedByVectorizationService() const = 0;
    virtual QString knowledgeBaseSearchFailedByError(const QString& error) const = 0;
    virtual QString knowledgeBaseSearchFailedFunc(const QString& book, const QString& error) const = 0;
    virtual QString persistentMemoryFoundResultsFunc(int count) const = 0;
    virtual QString persistentMemoryResultsFilterFunc(int count) const = 0;
    virtual QString persistentMemoryResultsNotFound() const = 0;
    virtual QString persistentMemoryResultsAllDuplicate() const = 0;
    virtual QString persistentMemorySearchFailedFunc(const QString& error) const = 0;
    virtual QString useEventDescriptionInsteadOfScenarioFunc(const QString& description) const = 0;
    virtual QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& instructions) const = 0;

private:
    QString m_localeName;
};

}  // namespace vorel
