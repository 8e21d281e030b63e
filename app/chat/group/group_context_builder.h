#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDateTime>
#include <QString>

namespace vorel {

// The context one role of a group chat answers from. The conversation is not sent as alternating
// user and assistant turns: it is flattened into one system entry of labelled lines, followed by a
// short user cue naming the role, so the model goes on as that role. Pure: the clock, the
// language and every input are handed in.
class VOREL_EXPORT GroupContextBuilder final {
public:
    struct Inputs {
        Json role = Json::object();        // the answering role (name, personality)
        Json roles = Json::array();        // the room's roles in room order (name, desp)
        Json record = Json::object();      // the chat record (system_prompt, mask)
        Json messages = Json::array();     // the loaded messages, oldest first, placeholder included
        int historyCount = 20;             // newest non-system messages looked at
        int maxTokens = 20000;             // characters (UTF-16 units) of history lines sent
        Json customPrompts = Json::object();  // template name → the user's text
        QString userName;                  // what {{user}} stands for
        QDateTime now;                     // local time
        bool chinese = false;              // the UI language
    };

    GroupContextBuilder() = delete;

    // Entries {role, content}: the time, the group instructions, the role's personality (when it
    // has one), the chat's own prompt (when set), and with any history the history block and the
    // cue "【name】: ". The history keeps the newest lines that fit the budget, in time order.
    [[nodiscard]] static Json build(const Inputs& in);
    // The label of a user message in the history: its own mask name, else the chat's mask name,
    // else "用户" / "User".
    [[nodiscard]] static QString userLabel(const Json& message, const Json& record, bool chinese);
};

}  // namespace vorel
