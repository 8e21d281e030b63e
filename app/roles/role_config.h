#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "prompt/regex_script.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vorel {

// One character of the user's library: a flat map of text to text, stored as one element of the
// "role_configs" list. This class holds the editor's view of a role (`Form`) and the rules that
// turn a stored map into that view and back, plus the list order and search of the Roles tab.
class VOREL_EXPORT RoleConfig {
public:
    RoleConfig() = delete;

    struct SpeechFilter {
        const char* value;
        const char* zh;
        const char* en;
    };
    // The five values the editor offers, default first.
    [[nodiscard]] static const std::vector<SpeechFilter>& speechContentFilters();

    // The editor's state of one role. Pictures are absolute paths; videos as stored.
    struct Form {
        QString id;  // never empty: a role without one gets a new UUID when the form is made
        QString name, desp, firstMessage, languageParams, personality, scenario, mesExample, systemPrompt,
            postHistoryInstructions, creatorNotes;
        QStringList greetings;
        QStringList enabledKnowledgeBooks;
        QString thresholdText = QStringLiteral("0.5");
        double threshold = 0.5;
        QString maxRecallCount = QStringLiteral("5");
        QString speechContentFilter = QStringLiteral("outside_brackets");
        bool regexEnabled = false;
        std::vector<RegexScript> regexRules;
        QString isPinned = QStringLiteral("false");
        std::optional<QString> avatarFile, backgroundFile;
        std::optional<QString> idleVideo, talkingVideo;
        std::optional<QString> importedImage;  // consumed by the editor, never written
        std::optional<Json> initial;           // the map the editor was opened on
    };

    // Reads a stored (or imported) map into the editor's state; none gives a new role.
    [[nodiscard]] static Form fromConfig(const std::optional<Json>& initial);
    // The stored map: the twenty named keys in order, the initial map's other non-empty keys, then
    // the picture and video keys that are set.
    [[nodiscard]] static Json build(const Form& form);

    // Greetings: stored joined with "|||" (one greeting with line breaks is followed by one), read
    // by splitting on "|||" when present, else on line breaks. Blank ones are dropped; the others
    // are kept as written, spaces at their ends included, so a card's greetings come back as they
    // came.
    [[nodiscard]] static QStringList keptGreetings(const QStringList& greetings);
    [[nodiscard]] static QString joinGreetings(const QStringList& greetings);
    [[nodiscard]] static QStringList splitGreetings(const QString& stored);
    // Lines of a text, trimmed, blank ones dropped (greetings handed over as one text).
    [[nodiscard]] static QStringList greetingLines(const QString& text);

    [[nodiscard]] static QStringList splitKnowledgeBooks(const QString& stored);
    // The shortest decimal text that reads back as `value`, always with a fraction ("0.5", "1.0").
    [[nodiscard]] static QString numberText(double value);
    // 0.5 when the text is not a number.
    [[nodiscard]] static double parseThreshold(const QString& text);
    // The recall count's validation message, or empty when the text is a whole number of at least 1.
    [[nodiscard]] static QString recallCountError(const QString& text);

    // The Roles tab's order: pinned first, then by name in UTF-16 code-unit order.
    static void sortRoles(Json& roles);
    // Whether `a` comes before `b` in that order.
    [[nodiscard]] static bool listedBefore(const Json& a, const Json& b);
    // Search: empty text → a copy in the present order; else the roles whose lower-cased name
    // contains the trimmed, lower-cased text, in list order.
    [[nodiscard]] static Json filterRoles(const Json& roles, const QString& search);
    [[nodiscard]] static bool isPinned(const Json& role);

    // The stored roles whose name is exactly `name` and whose id differs from `ownId` (a role
    // without id conflicts with every role of that name).
    [[nodiscard]] static bool hasNameConflict(const Json& roles, const QString& name,
                                              const std::optional<QString>& ownId);
    // Where a role that replaces none goes: the role list shows new roles first; the image-to-card
    // page appends them.
    enum class NewRolePlace { Top, End };
    // Puts a role handed back by the editor into the list: in place of the role with the same id,
    // else (a confirmed overwrite) in place of the role with the same name, else at `place`. No two
    // roles end up with one id or one name. Answers the index it went to.
    static int upsertRole(Json& roles, const Json& role, NewRolePlace place = NewRolePlace::Top);
};

}  // namespace vorel
