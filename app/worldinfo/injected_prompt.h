#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// One injected prompt of the library: a map with `id`, `name`, `content`, `role`, `position`,
// `depth`, `enableStatus` and `group`. The helpers read a stored map with the screens' fallbacks
// and never fill them into the map; copies keep keys they do not know.
class VOREL_EXPORT InjectedPrompt final {
public:
    InjectedPrompt() = delete;

    static inline const QString kGlobal = QStringLiteral("global");
    static inline const QString kManual = QStringLiteral("manual");
    static inline const QString kDisabled = QStringLiteral("disabled");
    static inline const QString kRelative = QStringLiteral("relative");
    static inline const QString kChatHistory = QStringLiteral("chat_history");
    static inline const QString kAbsolute = QStringLiteral("absolute");
    static inline const QString kSystem = QStringLiteral("system");
    static inline const QString kUser = QStringLiteral("user");
    static inline const QString kAssistant = QStringLiteral("assistant");

    // Which older label that means "chat_history" a migration rewrites: the library's "聊天记录"
    // or the per-chat manager's "聊天历史". Each leaves the other's label as it is.
    enum class Table { Library, Manager };
    // A copy with the legacy Chinese labels of `enableStatus` and `position` replaced by their
    // codes; other values, absent keys and nulls stay as they are.
    [[nodiscard]] static Json migrate(const Json& prompt, Table table);
    // The same on the map itself; answers whether `enableStatus` or `position` changed.
    static bool migrateInPlace(Json& prompt, Table table);
    // Whether the migration changed `enableStatus` or `position`.
    [[nodiscard]] static bool migrationChanged(const Json& stored, const Json& migrated);

    // The status chip's cycle: global (also absent) → manual → disabled → global; anything else
    // → global.
    [[nodiscard]] static QString nextStatus(const QString& status);
    // The role chip's cycle: system (also absent) → user → assistant → system; anything else → system.
    [[nodiscard]] static QString nextRole(const QString& role);

    // Reads with the screens' fallbacks: ids and texts as text (a number in its decimal text).
    [[nodiscard]] static QString idOf(const Json& prompt);
    [[nodiscard]] static QString nameOf(const Json& prompt);
    [[nodiscard]] static QString contentOf(const Json& prompt);
    [[nodiscard]] static QString groupOf(const Json& prompt);
    // The stored value, or the fallback when absent or null.
    [[nodiscard]] static QString roleOf(const Json& prompt);      // "system"
    [[nodiscard]] static QString positionOf(const Json& prompt);  // "relative"
    [[nodiscard]] static QString statusOf(const Json& prompt);    // "global"
    // A number truncated to an integer; `fallback` when absent or not a number.
    [[nodiscard]] static qint64 depthOf(const Json& prompt, qint64 fallback = 1);

    // What the editor returns, keys in this order: `id` (only when given), `name`, `content`,
    // `role`, `position`, `depth`, `enableStatus`, `group`.
    struct Fields {
        std::optional<QString> id;
        QString name, content, role, position;
        qint64 depth = 1;
        QString enableStatus, group;
    };
    [[nodiscard]] static Json fromFields(const Fields& fields);

    // The words the screens show.
    [[nodiscard]] static QString statusLabel(const QString& status);        // "全局启用" / "Global"
    [[nodiscard]] static QString statusChoiceLabel(const QString& status);  // "设为全局启用" / "Set as Global"
    [[nodiscard]] static QString positionLabel(const QString& position);    // "相对" / "Relative"
    [[nodiscard]] static QString roleLabel(const QString& role);            // "System", "User", "Assistant"
    // "全部" in the Chinese localization, "All" otherwise: the all-prompts entry of group bars.
    [[nodiscard]] static QString allGroupsLabel();
};

}  // namespace vorel
