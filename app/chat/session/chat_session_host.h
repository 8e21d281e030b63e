#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vorel {

// How a chat session reaches a person: short notices, a choice between buttons and a question
// answered with a text. The chat page implements it with toasts and dialogs while it shows the
// session; without a page (a closed page, a turn run by another feature) the defaults apply:
// nothing is shown and every question is answered as cancelled.
class ChatSessionHost {
public:
    enum class Notice {
        info,
        warning,
        error,     // stays until the person closes it
        progress,  // stays while the work runs; the next notice replaces it
    };

    struct Choice {
        QString label;
        bool destructive = false;  // shown in the error colour
    };
    struct Question {
        QString title;
        QString text;
        QList<Choice> choices;  // in the order shown
    };

    // A question answered with a text, and optionally a box to tick and an extra action.
    struct TextQuestion {
        QString title;
        QString message;     // above the field; none when empty
        QString fieldLabel;  // bold, just above the field; none when empty
        QString hint;        // shown in the empty field
        bool multiLine = false;
        QString optionHeading;  // bold, above the box; none when empty
        QString optionLabel;    // the box; no box when empty
        bool optionChecked = false;
        QString optionNote;      // under the box; none when empty
        QString extraActionTip;  // non-empty: an icon button that answers with `extraAction`
        QString cancelLabel;
        QString acceptLabel;
    };
    struct TextAnswer {
        QString text;  // as entered
        bool optionChecked = false;
        bool extraAction = false;  // the extra button was pressed (text and box are then unset)
    };

    virtual ~ChatSessionHost() = default;

    virtual void notify(Notice kind, const QString& text, const QString& actionLabel = {}) {
        (void)kind;
        (void)text;
        (void)actionLabel;
    }
    // The index of the chosen button; -1 when the question was dismissed.
    virtual QCoro::Task<int> choose(Question question) {
        (void)question;
        co_return -1;
    }
    // The answer, or nothing when cancelled.
    virtual QCoro::Task<std::optional<TextAnswer>> askText(TextQuestion question) {
        (void)question;
        co_return std::nullopt;
    }

    // Whether this host can read a finished reply aloud; without, the session only logs that
    // read-aloud is unavailable.
    [[nodiscard]] virtual bool speaksReplies() const { return false; }
    // Reads `text` aloud with the chat's speech model (`apiConfig`), the role's voice and its
    // speech filter; done when the reading ends.
    virtual QCoro::Task<void> speakReply(QString text, Json apiConfig, Json role, QString speechFilter) {
        (void)text;
        (void)apiConfig;
        (void)role;
        (void)speechFilter;
        co_return;
    }
    // Whether this host can open the LivePage a reply names over the screen showing the session.
    [[nodiscard]] virtual bool opensLivePages() const { return false; }
    virtual void openLivePage(const QString& replyContent) { (void)replyContent; }

    // A yes/no question: whether the last of its choices was chosen.
    [[nodiscard]] QCoro::Task<bool> confirm(Question question) {
        const int last = int(question.choices.size()) - 1;
        const int answer = co_await choose(std::move(question));
        co_return last >= 0 && answer == last;
    }
};

}  // namespace vorel
