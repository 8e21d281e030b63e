#pragma once

#include "platform/vorel_export.h"
#include "core/ui/painted_icon.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QPropertyAnimation;
class QTextEdit;
class QToolButton;
class QVBoxLayout;
class QKeyEvent;
class QPainter;

namespace vorel {

class PreferenceValueStore;

class HoldAction;
class ProcessingBorderOverlay;

// What the chat page shows in the input box on each rebuild.
struct ChatInputState {
    bool isSending = false;
    bool isRequesting = false;
    bool allowNewTopic = false;
    bool rolePlayEnabled = false;
    bool hasNoMessages = true;
    int messageCount = 0;
    bool isGeneratingSuggestions = false;
    bool showSuggestions = false;
    QStringList suggestions;
    QStringList selectedImages;
    bool hasVisionModel = false;
    bool conciseInputMode = false;
    bool hasRegenerate = false;  // the page offers regenerating (its last message is a reply)
};

// What the input box asks the chat page to do.
struct ChatInputActions {
    std::function<void()> onSend;
    std::function<void()> onRegenerate;
    std::function<void(std::optional<QString> title)> onNewTopic;
    std::function<void()> onGenerateSuggestions;
    std::function<void(const QString& text, bool focus)> onSuggestionSelected;
    std::function<void(const QString& text)> onChanged;
    std::function<void()> onPickImages;
    std::function<void(int index)> onRemoveImage;
};

// The input area of the chat page: picked pictures, the message field, the new-topic,
// regenerate, picture, send and suggestion buttons (or, in concise mode, one quick-action button
// whose action a long press cycles through), and the suggested replies. Ctrl+Enter sends.
class VOREL_EXPORT ChatInputBox final : public QWidget {
    Q_OBJECT
public:
    // `preferences` keeps the quick button's action across chats (none: it is forgotten).
    explicit ChatInputBox(ChatInputActions actions, PreferenceValueStore* preferences = nullptr,
                          QWidget* parent = nullptr);

    void setState(const ChatInputState& state);
    [[nodiscard]] const ChatInputState& state() const { return m_state; }
    [[nodiscard]] QTextEdit* field() const { return m_field; }
    [[nodiscard]] QWidget* inputRow() const { return m_row; }

    // The derived conditions (the field's text decides the last two).
    [[nodiscard]] static bool canStartNewTopic(const ChatInputState& s);
    [[nodiscard]] static bool canRegenerate(const ChatInputState& s);
    [[nodiscard]] static bool canSuggest(const ChatInputState& s, const QString& text);
    [[nodiscard]] static bool canSend(const ChatInputState& s, const QString& text);
    // Ctrl+Enter (Cmd+Enter on a Mac) sends; a plain Enter starts a new line. Both chat inputs use it.
    [[nodiscard]] static bool isSendShortcut(const QKeyEvent* key);
    // True when the right-hand button is the send button (else the suggestions button).
    [[nodiscard]] static bool showsSendButton(const ChatInputState& s, const QString& text);
    // The quick actions on offer, in order: "more", "image", "new_topic", "regenerate", "suggestions".
    [[nodiscard]] static QStringList availableQuickActions(const ChatInputState& s, const QString& text);
    [[nodiscard]] static QString labelForId(const QString& id);

    // The process-wide quick action (shared by every chat).
    [[nodiscard]] static QString currentQuickAction();
    // Forgets the quick action chosen in this run (it is read from the preferences again).
    static void resetQuickActionState();
    // A long press on the quick-action button.
    void cycleQuickAction();
    void pressQuickAction();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void rebuildImages();
    void rebuildSuggestions();
    void readStoredQuickAction();
    void openMoreOptions();
    QCoro::Task<void> newTopicWithTitle();
    QToolButton* makeButton(const QString& name, PaintedIcon icon, const QString& tip);
    // The row's rounded frame (with the glow of a running request) where the painter paints.
    void paintRowFrame(QPainter& p);

    ChatInputActions m_actions;
    PreferenceValueStore* m_preferences = nullptr;
    ChatInputState m_state;
    QVBoxLayout* m_column;
    QWidget* m_images;
    QHBoxLayout* m_imagesRow;
    // Null until built: the event filter sees the row's events while the constructor still runs.
    QWidget* m_row = nullptr;
    QTextEdit* m_field = nullptr;
    QToolButton* m_newTopic;
    QToolButton* m_regenerate;
    QToolButton* m_image;
    QToolButton* m_quick = nullptr;
    QToolButton* m_send;
    QToolButton* m_suggest;
    QWidget* m_suggestionsBox;
    QWidget* m_suggestionsScroll;
    QVBoxLayout* m_suggestionsList;
    QPropertyAnimation* m_suggestionsAnim;
    ProcessingBorderOverlay* m_overlay = nullptr;
    HoldAction* m_quickSwitch = nullptr;
    // The shapes of the row's frame, one to a picture, for the size and state they were drawn for.
    std::vector<QPixmap> m_frameLayers;
    QSize m_frameSize;
    qreal m_frameRatio = 0;
    bool m_frameRequesting = false;
};

}  // namespace vorel
