#pragma once

#include "core/json.h"
#include "core/ui/windowed_row_list.h"
#include "platform/vorel_export.h"

#include <functional>
#include <optional>
#include <vector>

namespace vorel {

class ChatBubble;
class LivePageConfigCache;

// What the chat page hands the list on each rebuild.
struct ChatMessageListArgs {
    Json messages = Json::array();  // oldest first
    bool hasTopicHistories = false;
    Json chatRecord = Json::object();
    bool showRoleAvatar = true;
    bool showMaskAvatar = true;
    bool showRoleName = true;
    std::optional<double> fontSize;
    bool hasMore = false;
    bool isLoadingMore = false;
    bool cloudSyncEnabled = false;  // the bubbles show their synced marks
    LivePageConfigCache* livePages = nullptr;  // where the bubbles' LivePage cards are read
    std::function<void(const Json&)> onEdit;
    std::function<void(const Json&)> onDelete;
    std::function<void(const Json&)> onSpeak;
    std::function<void(const QString&)> onUndoOrBacktrack;
    std::function<void()> onContinue;
    std::function<void()> onOpenChatManagement;
    std::function<void()> onLoadMore;
};

// The scrolling message column of the chat page: the generated-content notice, the load-more
// row, the topics button of an empty chat, then one bubble per message. Rows are built only
// while they are within 1000 pixels of the visible area; the others are placeholders of their
// last known (or estimated) height.
class VOREL_EXPORT ChatMessageList final : public WindowedRowList {
    Q_OBJECT
public:
    enum class RowKind { Notice, LoadMore, TopicsButton, Message, Empty };

    explicit ChatMessageList(QWidget* parent = nullptr);

    // Takes over the page's frame and window. Rows are matched to the rows shown by their message's
    // id: a message that came or went adds or removes its row, one that changed builds its row
    // again, and the rest keep their widgets and heights. A changed frame (record, switches, font)
    // builds every row again.
    void setArgs(ChatMessageListArgs args);
    [[nodiscard]] const ChatMessageListArgs& args() const { return m_args; }

    [[nodiscard]] int calculateItemCount() const;
    // What row `row` shows, and for a message row the index into the messages.
    [[nodiscard]] RowKind rowKind(int row, int* messageIndex = nullptr) const;

    [[nodiscard]] ChatBubble* bubbleForMessage(int messageIndex) const;
    // The index of the message with this id among the shown ones (searched from the newest), or -1.
    [[nodiscard]] int indexOfMessage(const QString& messageId) const;
    // The message at `index` changed: a new text reaches its bubble alone; any other change builds
    // that one row again.
    void updateMessage(int index, const Json& message);
    // The text of the message at `index` changed; only its bubble is updated.
    void setMessageContent(int index, const QString& content);
    // Text streamed into the message at `index`: appended in time proportional to the piece.
    void appendToMessageContent(int index, const QString& delta);

    // The role and mask of a chat record with picture paths as local file URLs, for LivePages.
    [[nodiscard]] static Json chatEnvironment(const Json& chatRecord);

protected:
    QWidget* buildRow(int row) override;
    void prepareRow(QWidget* row, int width) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildPill(const QString& text, bool clickable);
    // Keys the rows: the notice, the paging row and the topics button by what they are, each
    // message by its id.
    void rekey();
    // The key of each message's row: its id, or its place when it has none or a repeated one.
    [[nodiscard]] static QStringList messageKeys(const Json& messages);
    [[nodiscard]] int rowOfMessage(int messageIndex) const { return messageIndex + (m_args.hasMore ? 2 : 1); }

    ChatMessageListArgs m_args;
    bool m_framed = false;  // the rows were built for m_args' frame at least once
};

}  // namespace vorel
