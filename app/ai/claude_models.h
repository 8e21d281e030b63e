#pragma once

#include <QString>

namespace vorel {

// Short and dated model names as users type them, mapped to the Anthropic catalogue's ids.
class ClaudeModels {
public:
    // The id to send for a configured name: a table hit (compared in lower case), else the name as given.
    static QString getModel(const QString& name);
};

}  // namespace vorel
