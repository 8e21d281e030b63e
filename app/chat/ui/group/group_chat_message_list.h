#pragma once

#include "chat/ui/detail/read_aloud_toggle.h"
#include "core/json.h"
#include "core/ui/windowed_row_list.h"
#include "platform/vorel_export.h"

#include <functional>
#include <optional>

namespace vorel {

class GroupChatBubble;
class LivePageConfigCache;

// What the group chat page hands the list.
struct GroupChatMessageListArgs {
    Json messages = Json::array();  // oldest first
    Json chatRecord = Json::object();
    Json roles = Json::array();
    bool hasMore = false;
    bool isLoadingMore = false;
    std::optional<ReadAloudToggle::Speech> speech;
    LivePageConfigCache* livePages = nullptr;  // where the bubbles' LivePage cards are read
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void(const QString&)> onMention;
    std::function<void()> onLoadMore;
};

// The message column of a group chat: anchored at the bottom (the newest message lowest), the
// load-more row on top, one bubble per message naming its speaker. Rows are keyed by message id
// and built only near the view; a change of one message rebuilds that row alone.
class VOREL_EXPORT GroupChatMessageList final : public WindowedRowList {
    Q_OBJECT
public:
    explicit GroupChatMessageList(QWidget* parent = nullptr);

    void setArgs(GroupChatMessageListArgs args);
    [[nodiscard]] const GroupChatMessageListArgs& args() const { return m_args; }
    // Messages shown, plus the load-more row when older ones exist.
    [[nodiscard]] int calculateItemCount() const;
    // The message with this id changed (or came, or went): its row alone is built again.
    void setMessages(const Json& messages, const QString& changedId = {});
    void setPaging(bool hasMore, bool isLoadingMore);
    // The room's record and its roles (whose voices decide which names can be tapped to listen).
    void setChatRecord(const Json& record, const Json& roles);

    [[nodiscard]] GroupChatBubble* bubbleAt(int messageIndex) const;
    // Whether the view is within `pixels` of the newest end.
    [[nodiscard]] bool isNearEnd(int pixels = 150) const;

    // The bubble settings of one message, as the list derives them from the room.
    [[nodiscard]] static QString displayNameOf(const Json& message, const Json& record);
    [[nodiscard]] static bool canSpeak(const Json& message, const Json& record, const Json& roles);

protected:
    QWidget* buildRow(int row) override;
    void prepareRow(QWidget* row, int width) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rekey();
    [[nodiscard]] int firstMessageRow() const { return m_args.hasMore ? 1 : 0; }

    GroupChatMessageListArgs m_args;
};

}  // namespace vorel
