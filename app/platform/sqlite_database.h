#pragma once

#include "platform/plugin.h"

#include <QString>

namespace vorel {

// Database access: where the application's database files live.
class SqliteDatabase : public Plugin {
public:
    static constexpr const char* kPluginKey = "SQLite database";

    // The folder for database files ("database" under the documents folder); created on demand.
    [[nodiscard]] virtual QString databasesPath() const = 0;
};

}  // namespace vorel
