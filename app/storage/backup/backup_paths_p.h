#pragma once

// Entry names shared by the archive operations.
#include <QString>

namespace vorel::backuppaths {

inline const QString kDatabaseEntry = QStringLiteral("database/vorel_chat.db");
inline const QString kVectorSuffix = QStringLiteral(".vector.json");

// The last part of an entry name.
inline QString fileNameOf(const QString& entry) { return entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1); }

// An archived topic of a chat: chats/<chat id>/history/<file>.
inline bool isArchivedTopic(const QString& entry) {
    return entry.contains(QLatin1String("/history/")) && entry.count(QLatin1Char('/')) >= 3;
}

// A file name less its last extension ("a.b.txt" is "a.b"; ".x" stays ".x").
inline QString lessExtension(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace vorel::backuppaths
