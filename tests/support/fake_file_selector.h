#pragma once

#include "platform/file_selector.h"

#include <QStringList>
#include <optional>
#include <stdexcept>

namespace vorel::test {

// Open and save dialogs that answer what the test says.
class FakeFileSelector : public FileSelector {
public:
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList filters, QString) override {
        lastFilters = filters;
        if (failOpen) throw std::runtime_error("the dialog broke");
        std::optional<QString> answer = openAnswer;  // co_return of a member would move it away
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggestedName, QStringList, QString) override {
        lastSuggestedName = suggestedName;
        std::optional<QString> answer = saveAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseDirectory(QString, QString) override { co_return std::nullopt; }

    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    bool failOpen = false;
    QStringList lastFilters;
    QString lastSuggestedName;
};

}  // namespace vorel::test
