#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorel {

// One conversation as a JSON map with strict value kinds (booleans, floats written with a
// fraction, integers, colours as 32-bit ARGB integers, ISO local times as text). This class builds
// the record a new conversation starts with; everything else reads and writes keys directly.
class VOREL_EXPORT ChatRecord {
public:
    ChatRecord() = delete;

    // What the new-conversation dialog hands over. `roles` are the stored roles found for the
    // selected ids, in selection order; `group` is whether two or more ids were selected.
    struct NewChat {
        QString id;
        QString now;  // ISO local time of creation
        bool group = false;
        Json roles = Json::array();
        Json mask = Json::object();  // empty when none was picked or found
        Json api = Json::object();
        bool rolePlay = false;
        bool longTermMemory = false;
        bool allowNewTopic = false;
        double displayRatio = 50.0;
        bool stream = true;
        bool autoExtract = true;
        qint64 maxMemories = 1000;
        bool timePrompt = true;
        QString systemPrompt;
        std::optional<Json> displayDefaults;  // the stored default display settings, if any
    };

    [[nodiscard]] static Json buildNew(const NewChat& chat);

    // "[Group] A & B", "[Group] Group chat with 3 people", "Alice & Bob" (role and mask),
    // "New conversation" when nothing names the chat.
    [[nodiscard]] static QString titleFor(bool group, const Json& roles, const Json& mask);
    // The role's first message as the opening message, when the chat opens with one.
    [[nodiscard]] static std::optional<Json> greetingFor(const Json& role, const Json& mask, bool rolePlay,
                                                         const QString& now);
    [[nodiscard]] static Json defaultPinnedButtons();
};

}  // namespace vorel
