#include "chat/ui/chat_page_warm_up.h"

#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "core/global_localization_service.h"
#include "core/locale_service.h"
#include "plugins/json_preference_store.h"
#include "support/core_fixture.h"

#include <QApplication>
#include <QSet>
#include <QTextEdit>

namespace vorel {
namespace {

// Every widget that became visible as a window of its own on screen.
class ShownWindows final : public QObject {
public:
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    QStringList shown;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && !w->testAttribute(Qt::WA_DontShowOnScreen))
                shown << QString::fromLatin1(w->metaObject()->className());
        }
        return false;
    }
};

QSet<QWidget*> topLevels() {
    const QWidgetList all = QApplication::topLevelWidgets();
    return QSet<QWidget*>(all.begin(), all.end());
}

// The warm-up runs once per process, so this one test takes it through all its parts.
class ChatPageWarmUpTest : public test::CoreTest {};

// Part by part, nothing shows on screen, nothing is left behind and nothing is stored; the parts
// run once, one per call. What is built after it speaks the language chosen since: the warm-up
// keeps no texts.
TEST_F(ChatPageWarmUpTest, RunsEachPartOnceOutOfSightAndKeepsNothing) {
    ASSERT_EQ(ChatPageWarmUp::partsRun(), 0);
    const QStringList storedBefore = env->preferences().keys();
    const QString quickAction = ChatInputBox::currentQuickAction();
    const QSet<QWidget*> before = topLevels();
    ShownWindows windows;
    for (int part = 1; part <= ChatPageWarmUp::partCount(); ++part) {
        SCOPED_TRACE(part);
        EXPECT_EQ(ChatPageWarmUp::runNextPart(), part < ChatPageWarmUp::partCount());
        EXPECT_EQ(ChatPageWarmUp::partsRun(), part);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(topLevels(), before) << "a part's widgets are gone when it returns";
    }
    EXPECT_GT(ChatPageWarmUp::partCount(), 1) << "the work is split over several turns";
    EXPECT_FALSE(ChatPageWarmUp::runNextPart());
    EXPECT_EQ(ChatPageWarmUp::partsRun(), ChatPageWarmUp::partCount()) << "nothing runs twice";
    EXPECT_EQ(windows.shown, QStringList()) << "nothing was shown on screen";
    EXPECT_EQ(env->preferences().keys(), storedBefore);
    EXPECT_EQ(ChatInputBox::currentQuickAction(), quickAction);

    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("zh")));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
    ChatBubbleArgs reply;
    reply.message = {{"role", "assistant"}, {"content", "你好"}, {"id", "r1"}};
    reply.onUndoOrBacktrack = [](const QString&) {};
    reply.isLastMessage = true;
    EXPECT_EQ(ChatBubble(reply).actionLabels(), (QStringList{QStringLiteral("复制"), QStringLiteral("撤销")}));
    ChatInputBox input(ChatInputActions{});
    EXPECT_EQ(input.field()->placeholderText(), QStringLiteral("输入消息..."));
    QCoro::waitFor(LocaleService::instance().setLocale(QStringLiteral("en")));
    QCoro::waitFor(GlobalLocalizationService::instance().initialize());
}

}  // namespace
}  // namespace vorel
