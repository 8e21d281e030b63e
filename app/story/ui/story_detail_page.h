#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"
#include "story/ui/story_wiring.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QToolButton;

namespace vorel {

class AppNavigator;
class StoryFootButton;
class StorySession;
class StoryTalkList;

// The story reader over a StorySession: the revealed lines (built only near the visible part), a
// bar with the title and the page menu (settings, share, thinking log), and the foot button that
// reveals the next line or, at the end, asks the model for more (a long press opens the custom
// continuation). Each line has its menu (copy, rewrite it, rewrite from it) and is swiped to edit
// or delete it. The page only shows the session: every change is made and saved there, so closing
// the page during a generation leaves the generation to finish and save on its own.
class VOREL_EXPORT StoryDetailPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/story_detail";

    // Opens the reader on the story of `record` in `navigator`: its live session, else a new one. A
    // story that cannot be shown gets an error toast naming it, and no page (null).
    static StoryDetailPage* open(AppNavigator* navigator, const StoryWiring& wiring, const Json& record);
    // Why the record's story cannot be shown, after decoding it into a fresh session.
    [[nodiscard]] static std::optional<QString> prepare(StorySession& session);

    // `fresh`: the session was just made and decoded; its generation settings are prepared here.
    StoryDetailPage(StoryWiring wiring, std::shared_ptr<StorySession> session, bool fresh, QWidget* parent = nullptr);
    ~StoryDetailPage() override;

    [[nodiscard]] StorySession& session() const { return *m_session; }
    [[nodiscard]] StoryTalkList* talkList() const { return m_list; }
    [[nodiscard]] StoryFootButton* footButton() const { return m_foot; }
    [[nodiscard]] QString title() const;

    // The foot button's action: reveal the next line, or continue the story at the end.
    void onFootTapped();
    // The custom continuation, at the end of the story and when idle only.
    void onCustomContinue();
    // Opens or closes one line's menu (at most one is open); a line being rewritten only says so.
    void toggleMenu(const QString& key);
    void copyTalk(const QString& key);
    // The yes/no question, then the delete.
    QCoro::Task<void> confirmDeleteTalk(QString key);
    QCoro::Task<void> showEditTextDialog(QString key);
    QCoro::Task<void> showCustomContinueDialog();
    QCoro::Task<void> showRewriteDialog(QString key);
    QCoro::Task<void> showRewriteSingleDialog(QString key);
    void showThinkingLog();
    void openStoryInfo();
    void exportStory();
    void showPageMenu();
    // Scrolls to the last revealed line (animated once the rows are laid out).
    void scrollToEnd(bool animated);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshFoot();
    void refreshTitle();
    // Remembers the dialog's count and cast choice, in the reader and the story file.
    void saveCustomSettings(qint64 count, const QStringList& roleIds);
    [[nodiscard]] const Json* findTalk(const QString& key) const;

    StoryWiring m_wiring;
    std::shared_ptr<StorySession> m_session;
    QWidget* m_bar;
    QLabel* m_title;
    QToolButton* m_menuButton;
    StoryTalkList* m_list;
    StoryFootButton* m_foot;
    bool m_scrollPending = false;
};

}  // namespace vorel
