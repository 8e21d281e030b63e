#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace vorel {

class PromptStore;

// How imported prompts join the library: "merge" (only ids the library lacks), "add_new" (every
// prompt under a fresh id) or "replace" (the file becomes the library), optionally all in one group.
struct PromptImportOptions {
    QString method = QStringLiteral("merge");
    QString group;  // trimmed; empty keeps each prompt's own group
};

// The exchange file of injected prompts, {"prompts": [...]}, and the outside chat program's prompt
// preset (items with "identifier") that import also reads. Export writes the file into the private
// temporary folder and offers it to the share sheet; import checks the whole file before anything
// is stored and adds its prompts by the chosen method.
class VOREL_EXPORT InjectedPromptsFile final {
public:
    InjectedPromptsFile() = delete;

    static constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;
    static constexpr int kMaxNesting = 64;

    // What a step tells the user: one toast (nothing for a cancelled step).
    struct Outcome {
        enum class Kind { none, info, warning, error };
        Kind kind = Kind::none;
        QString text;
        void show() const;
    };

    // The questions an import asks: whether to convert an outside preset, then the options for the
    // given number of prompts (nothing: cancelled).
    struct Hooks {
        std::function<QCoro::Task<bool>()> confirmOutsidePreset;
        std::function<QCoro::Task<std::optional<PromptImportOptions>>(int count)> chooseOptions;
    };

    // {"prompts": prompts}, compact UTF-8 JSON.
    [[nodiscard]] static QByteArray encode(const Json& prompts);
    // "注入提示词_<ms>.json" / "Injected_Prompt_<ms>.json", blanks as "_".
    [[nodiscard]] static QString exportFileName(qint64 epochMs);
    // The whole export: the file, the reveal, the share sheet and the outcome.
    [[nodiscard]] static QCoro::Task<Outcome> exportPrompts(Json prompts);

    // The whole import of the picked file (nothing picked: no outcome).
    [[nodiscard]] static QCoro::Task<Outcome> importFile(std::optional<QString> path, PromptStore& store, Hooks hooks);

    // The steps, each also usable alone. A file's "prompts" list, or the outcome that ends the import.
    struct Items {
        Json list = Json::array();
        Outcome stop;  // kind none: go on with `list`
    };
    [[nodiscard]] static Items parse(const QByteArray& bytes);
    // True when an item of the list has the key "identifier".
    [[nodiscard]] static bool isOutsidePreset(const Json& items);
    // Own-format items checked and completed (defaults, migration, ids as text, a repeated id made
    // fresh); the first missing or wrong field ends it.
    [[nodiscard]] static Items checkOwnFormat(const Json& items);
    // The preset's items as prompts: ids `t0 + i` (the next free number when taken), status
    // "manual", the group "Tavern Preset_<day>". Throws std::runtime_error naming the item.
    [[nodiscard]] static Json convertOutsidePreset(const Json& items, qint64 t0, int dayOfMonth,
                                                   QSet<QString> idsInUse);
    // Adds `imported` to the library as stored now, by the options' method.
    [[nodiscard]] static Outcome apply(PromptStore& store, Json imported, const PromptImportOptions& options);
};

}  // namespace vorel
