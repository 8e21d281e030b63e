/*
 * Keeps chat records in a map by id and the messages of all chats in one vector, in the order they
 * were added, with row ids that grow by one. Message writes look rows up in that vector, and
 * message reads go through liveMessages, which skips deleted rows and builds fresh JSON. Many
 * operations begin with check, so a scripted failure throws before they have changed anything.
 */
#pragma once

#include "storage/chat_row_store.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace vorel::test {

// Chat and message rows in memory, with the matching rules of the database (upsert by uuid, else
// by timestamp; soft deletes). `failOn` names an operation that throws the way a full disk does.
class FakeChatRowStore : public ChatRowStore {
public:
    // `id` is the row's own number, which readers get back as text; the uuid inside `message`
    // serves to match rows in saveChatMessages.
    struct Row {
        qint64 id;
        QString chatId;
        Json message;  // role, content, timestamp, uuid
        bool deleted = false;
    };

    std::map<QString, Json> chats;
    std::vector<Row> messages;
    // Must equal the text an operation passes to check(), such as "touchChat". The paginated read,
    // the count, the newest id and the search make no such call and go on working.
    QString failOn;
    int touches = 0;

    QCoro::Task<Json> getChatConfigs() override {
        check("getChatConfigs");
        Json out = Json::array();
        for (const auto& [id, c] : chats) out.push_back(c);
        co_return out;
    }
    QCoro::Task<Json> getChatRecord(QString chatId) override {
        check("getChatRecord");
        Json r;
        if (chats.count(chatId)) {
            r = chats[chatId];
        } else {
            // An unknown chat gets a record with its id and an empty list, not null.
            r["id"] = toStd(chatId);
            r["messages"] = Json::array();
        }
        // Live rows replace whatever messages the record carries; with no live row, the record's
        // own value stays.
        Json live = liveMessages(chatId);
        if (!live.empty()) r["messages"] = live;
        co_return r;
    }
    QCoro::Task<void> saveChatMetaDataFromRecord(Json record) override {
        check("saveChatMetaDataFromRecord");
        // Messages live in rows, so they are cut from the record. The rest replaces the stored
        // record whole; old keys are not merged in.
        record.erase("messages");
        chats[jsonText(record, "id")] = record;
        co_return;
    }
    QCoro::Task<void> updateChatConfig(Json record) override {
        check("updateChatConfig");
        record.erase("messages");
        const QString id = jsonText(record, "id");
        // Unlike the save above, an update for an unknown chat creates nothing.
        if (chats.count(id)) chats[id] = record;
        co_return;
    }
    QCoro::Task<void> touchChat(QString chatId, QString updatedAt, std::optional<QString> lastMessage) override {
        check("touchChat");
        // Counted before the lookup, so a touch of an unknown chat counts too.
        ++touches;
        if (!chats.count(chatId)) co_return;
        chats[chatId]["updated_at"] = toStd(updatedAt);
        if (lastMessage) chats[chatId]["last_message"] = toStd(*lastMessage);
    }
    QCoro::Task<void> deleteChatRecord(QString chatId) override {
        check("deleteChatRecord");
        chats.erase(chatId);
        // Rows are really removed here, while the message deletes below only mark them.
        std::erase_if(messages, [&](const Row& r) { return r.chatId == chatId; });
        co_return;
    }
    QCoro::Task<void> importChat(Json record, Json msgs) override {
        check("importChat");
        // The inner calls run their own checks: with `failOn` set to "saveChatMessages", the chat
        // record is stored before the import throws.
        co_await saveChatMetaDataFromRecord(record);
        co_await saveChatMessages(jsonText(record, "id"), msgs);
    }
    QCoro::Task<Json> getChatMessages(QString chatId) override {
        check("getChatMessages");
        co_return liveMessages(chatId);
    }
    QCoro::Task<qint64> appendChatMessage(QString chatId, Json message) override {
        check("appendChatMessage");
        messages.push_back({++m_lastId, chatId, message});
        co_return m_lastId;
    }
    QCoro::Task<void> saveChatMessages(QString chatId, Json msgs) override {
        check("saveChatMessages");
        for (const auto& m : msgs) {
            Row* found = nullptr;
            for (auto& r : messages) {
                if (r.chatId != chatId) continue;
                const QString uuid = jsonText(m, "uuid");
                // A uuid, when given, decides alone: uuid "a" at time 10 does not match a row
                // without a uuid at time 10, and is added. Without a uuid the timestamp decides,
                // so two such messages with the same time in one call end as one row holding the
                // second.
                if ((!uuid.isEmpty() && jsonText(r.message, "uuid") == uuid) ||
                    (uuid.isEmpty() && jsonText(r.message, "timestamp") == jsonText(m, "timestamp"))) {
                    found = &r;
                    break;
                }
            }
            if (found) {
                found->message = m;
                // Saving a deleted message again brings it back under its old row id and in its
                // old place.
                found->deleted = false;
            } else {
                messages.push_back({++m_lastId, chatId, m});
            }
        }
        co_return;
    }
    QCoro::Task<void> updateChatMessage(QString chatId, QString messageId, Json changes) override {
        check("updateChatMessage");
        for (auto& r : messages)
            if (r.chatId == chatId && QString::number(r.id) == messageId)
                for (auto it = changes.begin(); it != changes.end(); ++it) r.message[it.key()] = *it;
        co_return;
    }
    QCoro::Task<void> deleteChatMessage(QString chatId, QString messageId) override {
        check("deleteChatMessage");
        for (auto& r : messages)
            if (r.chatId == chatId && QString::number(r.id) == messageId) r.deleted = true;
        co_return;
    }
    QCoro::Task<void> deleteAllChatMessages(QString chatId) override {
        check("deleteAllChatMessages");
        for (auto& r : messages)
            if (r.chatId == chatId) r.deleted = true;
        co_return;
    }
    QCoro::Task<void> deleteChatMessagesSince(QString chatId, QString messageId) override {
        check("deleteChatMessagesSince");
        for (auto& r : messages)
            if (r.chatId == chatId && r.id > messageId.toLongLong()) r.deleted = true;
        co_return;
    }
    QCoro::Task<Json> getChatMessagesPaginated(QString chatId, int limit, std::optional<qint64> sinceId) override {
        Json all = liveMessages(chatId);
        Json out = Json::array();
        for (const auto& m : all)
            if (!sinceId || jsonText(m, "id").toLongLong() < *sinceId) out.push_back(m);
        while (int(out.size()) > limit) out.erase(out.begin());
        co_return out;
    }
    QCoro::Task<qint64> getChatMessagesCount(QString chatId) override { co_return qint64(liveMessages(chatId).size()); }
    QCoro::Task<QString> getNewestMessageId(QString chatId) override {
        const Json all = liveMessages(chatId);
        co_return all.empty() ? QString() : jsonText(all.back(), "id");
    }
    QCoro::Task<Json> searchChatMessages(QString chatId, QString keyword) override {
        Json out = Json::array();
        for (const auto& m : liveMessages(chatId))
            if (jsonText(m, "content").contains(keyword)) out.insert(out.begin(), m);
        co_return out;
    }

    // Builds only these four fields, so a uuid or other extra key stays in the row and is not
    // returned. A missing role, content or timestamp comes out as an empty string.
    Json liveMessages(const QString& chatId) const {
        Json out = Json::array();
        for (const auto& r : messages) {
            if (r.chatId != chatId || r.deleted) continue;
            Json m;
            m["id"] = toStd(QString::number(r.id));
            m["role"] = r.message.value("role", Json(""));
            m["content"] = r.message.value("content", Json(""));
            m["timestamp"] = r.message.value("timestamp", Json(""));
            out.push_back(m);
        }
        return out;
    }

private:
    void check(const char* op) const {
        // Thrown inside a coroutine, so the caller meets it when the task is awaited.
        if (failOn == QLatin1String(op)) throw std::runtime_error("disk I/O error");
    }
    qint64 m_lastId = 0;
};

}  // namespace vorel::test
