#pragma once

#include "core/json.h"
#include "core/ui/painted_icon.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vorel {

// The chat page's actions by the text ids a chat stores its pins under (`pinned_buttons`), with
// what each shows: its menu title and icon, its app-bar tooltip and icon, when it is offered and
// which page it opens.
struct VOREL_EXPORT ChatActionId final {
    static constexpr const char* feedback = "feedback";
    static constexpr const char* search = "search";
    static constexpr const char* prompts = "prompts";
    static constexpr const char* livepage = "livepage";
    static constexpr const char* eventbook = "eventbook";
    static constexpr const char* notebook = "notebook";
    static constexpr const char* memory = "memory";
    static constexpr const char* voice = "voice";
    static constexpr const char* share = "share";
    static constexpr const char* newtopic = "newtopic";
    static constexpr const char* management = "management";
    static constexpr const char* debug = "debug";
    static constexpr const char* autospeech = "autospeech";
    static constexpr const char* toolTest = "tool_test";
    // Menu-only entries, never pinned.
    static constexpr const char* abortRequest = "abort_request";
    static constexpr const char* toggleIcons = "toggle_icons";

    // The app-bar row's fixed order (tool_test has no button).
    [[nodiscard]] static const QStringList& rowOrder();
    // The menu's order of actions, below its two fixed entries.
    [[nodiscard]] static const QStringList& menuOrder();
    // The pins of a chat that has none stored.
    [[nodiscard]] static const QStringList& defaultPins();

    // Menu title; an unknown id reads as the management action.
    [[nodiscard]] static QString title(const QString& id);
    [[nodiscard]] static PaintedIcon menuIcon(const QString& id, bool autoSpeechOn);
    // App-bar tooltip and icon.
    [[nodiscard]] static QString tooltip(const QString& id, bool autoSpeechOn);
    [[nodiscard]] static PaintedIcon barIcon(const QString& id, bool autoSpeechOn);
    [[nodiscard]] static bool hasButton(const QString& id);

    // Whether the record allows the action (long-term memory, speech and recognition models, agent
    // mode); actions without a condition always hold.
    [[nodiscard]] static bool conditionHolds(const QString& id, const Json& record);
    // The route of the page the action opens, or nullptr when the chat page handles it itself
    // (feedback, prompts, LivePage picker, new topic, auto speech).
    [[nodiscard]] static const char* route(const QString& id);

    ChatActionId() = delete;
};

// The argument maps of the pages the chat's actions open, made from the chat record.
struct VOREL_EXPORT ChatActionArgs final {
    // Keyword search: chat id, role and mask names ("Assistant" / "User" fallbacks), role id and
    // the display keys (colours of switched-on flags, defaulted when missing; flags, opacities and
    // font size as stored).
    [[nodiscard]] static QVariantMap search(const Json& record);
    // The share preview: chat id, role id (only with a role), page size, font size (16 when
    // missing), the ten colours of switched-on flags (defaulted) and the ten flags.
    [[nodiscard]] static QVariantMap share(const Json& record, int pageSize);
    // {chatId}: memory, notebook.
    [[nodiscard]] static QVariantMap chat(const Json& record);
    // {chatRecord}: the event book.
    [[nodiscard]] static QVariantMap record(const Json& record);
    // {chatRecord, api}: the voice call.
    [[nodiscard]] static QVariantMap voice(const Json& record);
    // {chatId, api}: the tool test.
    [[nodiscard]] static QVariantMap toolTest(const Json& record);
    // The arguments of the page `id` opens.
    [[nodiscard]] static QVariantMap forAction(const QString& id, const Json& record, int pageSize);

    ChatActionArgs() = delete;
};

}  // namespace vorel
