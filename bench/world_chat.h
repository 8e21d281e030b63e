#pragma once

// What the benchmarks over the composed application (AppWorld) share for its chats: stored
// messages written straight into the world's database before it starts, the chat's page opened from
// the chat list as a person opens it, Ctrl+Enter in its input, and the reply's bubble.
#include "bench_support.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "storage/stores/app_stores.h"
#include "support/app_world.h"

#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <string>

namespace vorel::bench {

using Clock = std::chrono::steady_clock;

// `count` messages of some 80 characters, user and assistant in turn, a second apart, in one
// transaction; the last one's `lastContent` when given.
inline void seedWorldMessages(AppStores& stores, const QString& chatId, int count, const std::string& lastContent = {}) {
    auto job = [chat = toStd(chatId), count, lastContent](DbHandle& h) {
        h.run(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
            "SELECT ?, CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
            "'Message ' || i || ': the rain taps on the window while the fire crackles, and she smiles.', "
            "strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || i || ' seconds'), lower(hex(randomblob(16))), 0, 1 "
            "FROM n",
            {count - (lastContent.empty() ? 0 : 1), chat});
        if (!lastContent.empty())
            h.run(
                "INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                "VALUES (?, 'assistant', ?, strftime('%Y-%m-%dT%H:%M:%f', '2024-01-01', '+' || ? || ' seconds'), "
                "lower(hex(randomblob(16))), 0, 1)",
                {chat, lastContent, count});
    };
    bench::await(stores.database().transaction(std::move(job)));
}

// A fast typist's pace, a key every 50 ms: what a page may do in the background while its person
// types (a chat's knowledge books decoding on opening) is done by the time they press Ctrl+Enter.
constexpr int kKeyIntervalMs = 50;

// Types `text` into the chat page's input as a person does, `keyIntervalMs` apart (events handled
// in between); Ctrl+Enter is left to the caller.
inline void typeInto(ChatDetailPage* page, const QString& text, int keyIntervalMs = 0) {
    QTextEdit* field = page->inputBox()->field();
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, text, Qt::NoModifier, keyIntervalMs);
}

inline void pressCtrlEnter(ChatDetailPage* page) {
    QTest::keyClick(page->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
}

inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace vorel::bench
