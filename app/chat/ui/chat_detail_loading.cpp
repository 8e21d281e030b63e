// The chat page's message window: following the session's window (a change to one message reaches
// its bubble alone, streamed text is appended as it arrives), the first positioning behind the
// loading cover, paging back, the archived-topics check, the cloud download on open and the rules
// that keep the list at its end.
#include "chat/continue_marker.h"
#include "chat/ui/chat_detail_page.h"

#include "core/error_text.h"

#include "chat/session/chat_session.h"
#include "chat/ui/detail/greeting_controller.h"
#include "chat/ui/detail/streamed_pieces.h"
#include "chat/ui/views/chat_message_list.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "storage/message_manager.h"

#include <QEasingCurve>
#include <QScrollBar>
#include <QVariantAnimation>

namespace vorel {

namespace {

constexpr int kCoverlessWindow = 40;  // windows up to this size are positioned without the cover
constexpr int kNearEnd = 150;
constexpr int kShowJumpButton = 900;

}  // namespace

void ChatDetailPage::afterNextFrame(std::function<void()> step) { QTimer::singleShot(0, this, std::move(step)); }

// The window changed shape (a message came or went, or it was loaded anew): the list takes it over.
void ChatDetailPage::onWindowChanged() {
    if (!m_open) return;
    if (m_state.messageManager) m_hasMoreMessages = m_state.messageManager->hasMore();
    m_listDirty = true;
    const Json& messages = m_state.messages();

    if (!m_initialScrollDone && !messages.empty()) {
        if (int(messages.size()) <= kCoverlessWindow) m_isInitialLoading = false;
        // The list lays out synchronously, so the window is drawn here and jumped to its end
        // before the next frame; the second jump catches rows measured in between. The cover of a
        // long window goes with it (no need to wait for a settling layout), and one more jump a
        // moment later catches late picture sizes unless the user took over.
        applyState();
        if (m_list) m_list->scrollToBottom();
        QPointer<ChatDetailPage> self(this);
        afterNextFrame([self] {
            if (!self || !self->m_open) return;
            self->m_list->scrollToBottom();
            if (self->m_isInitialLoading) {
                self->m_isInitialLoading = false;
                self->rebuild();
            }
            if (self->m_initialScrollDone) return;
            QTimer::singleShot(300, self, [self] {
                if (!self || !self->m_open || self->m_initialScrollDone) return;
                if (!self->m_isUserScrolling) self->m_list->scrollToBottom();
                self->m_initialScrollDone = true;
                self->m_isInitialLoading = false;
                self->rebuild();
            });
        });
    } else {
        rebuild();
        if (m_initialScrollDone) scrollToBottomWhenNearBy();
    }
    checkEmptyConversationAndGreetings();
}

// One message's stored fields changed: only its bubble follows.
void ChatDetailPage::onMessageChanged(const QString& messageId) {
    if (!m_open || m_listDirty) return;
    // Pieces gathered before the change reach the bubble first, in the order they came.
    m_streamed->flush();
    const Json* message = m_state.messageManager ? m_state.messageManager->findMessage(messageId) : nullptr;
    const int index = m_list->indexOfMessage(messageId);
    // Hidden before or now (a continue request), or not shown at all: the list is taken over anew.
    if (!message || index < 0 || isContinueMessage(*message)) {
        onWindowChanged();
        return;
    }
    m_list->updateMessage(index, *message);
    if (m_initialScrollDone) scrollToBottomWhenNearBy();
    rebuild();
}

// Pieces of a reply arrived (joined since the last hand-over): appended to its bubble; the store follows behind.
void ChatDetailPage::appendStreamedText(const QString& messageId, const QString& text) {
    if (!m_open || m_listDirty) return;
    const int index = m_list->indexOfMessage(messageId);
    if (index < 0) return;
    m_list->appendToMessageContent(index, text);
    if (!m_initialScrollDone) return;
    // The list moved with the piece in this turn and keeps its end in view: at the end, there is
    // nothing to glide to (and a glide towards an older end would only pull it back), which the
    // check on the next turn would find too.
    const QScrollBar* bar = m_list->verticalScrollBar();
    if (!m_isUserScrolling && bar->value() == bar->maximum()) {
        m_scrollAnim->stop();
        return;
    }
    scrollToBottomWhenNearBy();
}

QCoro::Task<void> ChatDetailPage::initializeMessageLoading() {
    QPointer<ChatDetailPage> self(this);
    auto manager = m_state.messageManager;
    if (!manager) co_return;
    // The manager's window follows every stored change of the chat once it has been read: a page
    // opening on it waits for that first read (at once when it ran already) instead of reading the
    // newest page again, and the window reaches the list once.
    // A window read before this page opened announces nothing more: the page takes it over as
    // the first read's announcement would have made it.
    const bool readBefore = manager->hasLoadedOnce();
    auto loading = manager->waitForFirstLoad();
    co_await std::move(loading);
    if (!self || !m_open) co_return;
    m_hasMoreMessages = manager->hasMore();
    if (m_state.messages().empty()) {
        m_isInitialLoading = false;
        m_initialScrollDone = true;
    }
    if (readBefore) {
        onWindowChanged();
        co_return;
    }
    rebuild();
}

QCoro::Task<void> ChatDetailPage::loadMoreMessages() {
    if (!m_open || !m_hasMoreMessages || m_isLoadingMore) co_return;
    QPointer<ChatDetailPage> self(this);
    auto manager = m_state.messageManager;
    m_isLoadingMore = true;
    rebuild();
    bool failed = false;
    try {
        auto loading = manager->loadMoreMessages();
        const Json page = co_await std::move(loading);
        // The manager logs a failed read and answers an empty page while it still knows of older
        // messages; that is a failure for the reader too.
        if (page.empty() && manager->hasMore()) failed = true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ChatDetailPage - loading older messages failed: ") + errorText(e));
        failed = true;
    }
    if (!self || !m_open) co_return;
    m_isLoadingMore = false;
    if (const QString damage = manager->historyDamage(); !damage.isEmpty()) {
        // Said once: paging back has ended, as no retry could read the damaged page. The text says
        // what happened to the file and what to do, as the database's own notice does.
        m_hasMoreMessages = false;
        rebuild();
        ToastUtils::showError(pickText("较早的聊天记录无法读取。", "The older messages cannot be read. ") + damage);
        co_return;
    }
    if (failed) {
        rebuild();
        ToastUtils::showError(pickText("加载历史消息失败", "Loading the earlier messages failed"));
        co_return;
    }
    m_hasMoreMessages = manager->hasMore();
    rebuild();
}

QCoro::Task<void> ChatDetailPage::checkChatHistories() {
    QPointer<ChatDetailPage> self(this);
    const auto session = m_session;
    auto checking = session->hasArchivedTopics();
    const bool any = co_await std::move(checking);
    if (!self || !m_open) co_return;
    m_hasChatHistories = any;
    rebuild();
}

QCoro::Task<void> ChatDetailPage::triggerAutoDownload() {
    QPointer<ChatDetailPage> self(this);
    // What arrives is written through the chat store; the chat's window follows its notice like
    // any other write.
    const auto session = m_session;
    auto downloading = session->downloadFromCloud();
    co_await std::move(downloading);
    if (self) m_cloudDownloadDone = true;
}

void ChatDetailPage::scrollToBottom() {
    QPointer<ChatDetailPage> self(this);
    afterNextFrame([self] {
        if (!self || !self->m_open || !self->m_list) return;
        QScrollBar* bar = self->m_list->verticalScrollBar();
        self->m_scrollAnim->stop();
        self->m_scrollAnim->setStartValue(bar->value());
        self->m_scrollAnim->setEndValue(bar->maximum());
        self->m_scrollAnim->start();
        if (self->m_showScrollToBottom) {
            self->m_showScrollToBottom = false;
            self->rebuild();
        }
    });
}

void ChatDetailPage::scrollToBottomWhenNearBy() {
    QPointer<ChatDetailPage> self(this);
    afterNextFrame([self] {
        if (!self || !self->m_open || !self->m_list || self->m_isUserScrolling) return;
        QScrollBar* bar = self->m_list->verticalScrollBar();
        // At the end already: the list keeps its end in view as the reply grows, line by line in
        // the same layout; a glide still running towards an older end would only pull it back.
        if (bar->value() == bar->maximum()) {
            self->m_scrollAnim->stop();
            return;
        }
        if (bar->value() >= bar->maximum() - kNearEnd) self->scrollToBottom();
    });
}

void ChatDetailPage::updateScrollToBottomVisibility() {
    if (!m_open || !m_list) return;
    QScrollBar* bar = m_list->verticalScrollBar();
    const bool show = bar->value() < bar->maximum() - kShowJumpButton;
    if (show == m_showScrollToBottom) return;
    m_showScrollToBottom = show;
    rebuild();
}

void ChatDetailPage::setUserScrolling(bool scrolling) {
    if (!m_open || scrolling == m_isUserScrolling) return;
    m_isUserScrolling = scrolling;
}

}  // namespace vorel
