// The application in a window as narrow as a phone (400 px, and 360 px for the home tabs): every
// screen a person reaches fits, with long names, long posts and long lines wrapped or cut with an
// ellipsis instead of running past the right edge, no horizontal scrolling in the message viewers,
// and menus and dialogs opening inside the window. With VOREL_SCREENSHOT_DIR set, each screen is
// also saved at 400x800 and 1000x700 in English and Chinese for a person to look at.
#include "chat/session/chat_session_host.h"
#include "chat/turn/rewrite_controller.h"
#include "chat/ui/chat_detail_page.h"
#include "chat/ui/chat_routes.h"
#include "chat/ui/feedback_dialog.h"
#include "chat/ui/session_dialogs.h"
#include "chat/ui/views/chat_bubble.h"
#include "chat/ui/views/chat_input_box.h"
#include "chat/ui/views/chat_message_list.h"
#include "chat/ui/views/markdown_bubble_text.h"
#include "core/l10n.h"
#include "core/toast_utils.h"
#include "core/ui/app_navigator.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/creator_routes.h"
#include "core/ui/layout_helpers.h"
#include "core/ui/one_line_label.h"
#include "roles/ui/roles_routes.h"
#include "settings/ui/settings_routes.h"
#include "shell/app_context.h"
#include "shell/area_wiring.h"
#include "shell/home/my_home_page.h"
#include "shell/install_areas.h"
#include "shell/my_app.h"
#include "shell/startup.h"
#include "storage/stores/api_config_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/chat_history_store.h"
#include "storage/stores/chat_store.h"
#include "storage/stores/live_page_store.h"
#include "storage/stores/moment_store.h"
#include "storage/stores/role_store.h"
#include "storage/stores/story_store.h"
#include "story/ui/story_talk_row.h"
#include "support/core_fixture.h"
#include "support/loopback_http_server.h"
#include "support/store_seeds.h"
#include "support/widget_waits.h"
#include "worldinfo/ui/worldinfo_routes.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

using namespace vorel;

namespace {

const char* const kLongRoleName = "Aurelia Montgomery-Fitzwilliam of the Northern Reaches and the Silver Coast";
// A name with no space to break at and an address as long: text wraps them only inside the word.
const char* const kUnbrokenName = "AureliaMontgomeryFitzwilliamOfTheNorthernReachesAndTheSilverCoast";
const char* const kLongAddress =
    "https://tides.example.org/forecast?station=NorthernReachesHarbourSilverCoastLighthouse&key=9f86d081884c7d659a2feaa0c55ad015";

QString longPost() {
    QString text = QStringLiteral("Walked along the harbour this morning; ");
    for (int i = 0; i < 8; ++i) text += QStringLiteral("the gulls were loud and the fishing boats came in one by one, ");
    return text + QStringLiteral("and the sun came out at last.");
}

QString unbrokenPost() {
    return QStringLiteral("Tide tables for %1: %2").arg(QString::fromUtf8(kUnbrokenName), QString::fromUtf8(kLongAddress));
}

// Where `w` lies in `window`'s coordinates.
QRect rectIn(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString describe(const QWidget* w) {
    QString path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        const QString name = p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                                        : QString::fromLatin1(p->metaObject()->className()) +
                                                              u'#' + p->objectName();
        path = path.isEmpty() ? name : name + QStringLiteral(" > ") + path;
        if (p->isWindow()) break;
    }
    return path;
}

// A wrapping label with a word wider than the label: a label breaks lines only between words, so
// the rest of the word is cut off at its edge.
bool wordCut(const QLabel* label) {
    const int width = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    document.setTextWidth(width);
    return document.idealWidth() > width + 1;
}

// A label whose text is cut off at its edge: a one-line label without an ellipsis (a label that
// draws the ellipsis itself is not cut), or a wrapping one with a word too wide for it.
bool isCut(const QLabel* label) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) return false;
    if (label->wordWrap()) return wordCut(label);
    if (qobject_cast<const OneLineLabel*>(label)) return false;
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return false;
    int widest = 0;
    for (const QString& line : label->text().split(u'\n'))
        widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
    return widest > label->contentsRect().width() + 1;
}

// A widget inside a panel folded to no height (a collapsed row or menu) shows nothing.
bool foldedAway(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        if (p->height() == 0) return true;
    return false;
}

// The visible widgets of `window` that reach past the right edge of the window or of an ancestor
// that clips them (a scroll area's viewport: content wider than it scrolls sideways), and the
// horizontal scroll bars shown: what a person would find cut off on the right.
QStringList overflowing(QWidget* window) {
    QStringList out;
    if (window->minimumSizeHint().width() > window->width())
        out << QStringLiteral("%1 needs %2 px").arg(describe(window)).arg(window->minimumSizeHint().width());
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisible() || w->isWindow() || w->window() != window || foldedAway(w, window)) continue;
        if (w->objectName() == QLatin1String("floatingBall")) continue;
        if (auto* bar = qobject_cast<QScrollBar*>(w); bar && bar->orientation() == Qt::Horizontal && bar->maximum() > 0) {
            out << QStringLiteral("horizontal scroll bar: %1").arg(describe(w));
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w); label && isCut(label)) {
            out << QStringLiteral("%1 cut: \"%2\"").arg(describe(w), label->text());
            continue;
        }
        const QRect r = rectIn(w, window);
        if (r.left() < -1) {
            out << QStringLiteral("%1 starts at %2, left of the window").arg(describe(w)).arg(r.left());
            continue;
        }
        if (r.right() > window->width() + 1) {
            out << QStringLiteral("%1 ends at %2 of %3").arg(describe(w)).arg(r.right() + 1).arg(window->width());
            continue;
        }
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
            if (!qobject_cast<QAbstractScrollArea*>(p->parentWidget())) continue;  // only viewports clip
            const QRect clip = rectIn(p, window);
            if (r.right() > clip.right() + 1) {
                out << QStringLiteral("%1 ends at %2 past its viewport at %3").arg(describe(w)).arg(r.right() + 1).arg(clip.right() + 1);
                break;
            }
        }
    }
    // A parent reported with its children says it once.
    out.removeDuplicates();
    return out;
}

// The text fields of `window` drawn less than whole: a field, or a box it sits in, reaching past
// the box around it (short of a scroll area's viewport, which scrolls it into view), or covered by
// a widget beside it.
QStringList clippedFields(QWidget* window) {
    QStringList out;
    QList<QWidget*> fields;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            (qobject_cast<QTextEdit*>(w) && !qobject_cast<QTextBrowser*>(w)))
            fields << w;
    for (QWidget* field : fields) {
        if (!field->isVisible() || field->window() != window || foldedAway(field, window)) continue;
        for (QWidget* w = field; w && w != window; w = w->parentWidget()) {
            QWidget* box = w->parentWidget();
            if (!box || qobject_cast<QAbstractScrollArea*>(box->parentWidget())) break;
            if (!box->rect().contains(QRect(w->pos(), w->size())))
                out << QStringLiteral("%1 at %2 reaches past %3 of %4x%5")
                           .arg(describe(w), rectText(QRect(w->pos(), w->size())), describe(box))
                           .arg(box->width())
                           .arg(box->height());
            for (QWidget* beside : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (beside != w && beside->isVisible() && !beside->isWindow() && beside->geometry().intersects(w->geometry()))
                    out << QStringLiteral("%1 covered by %2").arg(describe(w), describe(beside));
        }
    }
    out.removeDuplicates();
    return out;
}

class NarrowWindowTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
        if (!folder.isEmpty()) QDir().mkpath(folder);
        wm = std::make_shared<test::FakeWindowManager>();
        pluginRegistry().add<WindowManager>(wm);
        env->seams() = installAreas(env->context());
        env->preferences().setBool(MyHomePage::kPrivacyKey, true);
        seed();
    }

    // The window goes while the services its pages use are still there.
    void TearDown() override {
        wm->setContent(nullptr);
        CoreTest::TearDown();
    }

    AppStores& stores() { return env->stores(); }

    void seed() {
        ASSERT_TRUE(QCoro::waitFor(
            test::storeApiConfigs(stores().apiConfigs(), Json::array({Json{{"id", "api1"},
                                                                           {"name", "Local server"},
                                                                           {"apiSpec", "openai"},
                                                                           {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                                                           {"apiKey", "sk-narrow-1234567890"},
                                                                           {"chatModel", "narrow-model"},
                                                                           {"isActive", "true"}}}))));
        role = Json{{"id", "r1"},
                    {"name", kLongRoleName},
                    {"first_message", "Hello!"},
                    {"desp", "A sailor.\nShe keeps a logbook.\nShe sings on deck at night."},
                    {"personality", "Calm.\nCurious.\nStubborn when it matters."}};
        test::storeRoles(stores().roles(), Json::array({role, Json{{"id", "r2"}, {"name", "Bo"}},
                                                        Json{{"id", "r3"}, {"name", kUnbrokenName}}}));

        for (int i = 0; i < 3; ++i) {
            const std::string at = "2026-12-0" + std::to_string(i + 1) + "T09:00:00.000";
            QCoro::waitFor(stores().moments().createMoment(Json{{"id", "m" + std::to_string(i)},
                                                                {"role_id", "r1"},
                                                                {"role_name", kLongRoleName},
                                                                {"role_avatar", ""},
                                                                {"content", toStd(i == 1 ? unbrokenPost() : longPost())},
                                                                {"timestamp", at},
                                                                {"created_at", at},
                                                                {"images", Json::array()},
                                                                {"likes", Json::array()},
                                                                {"comments", Json::array()}}));
            QCoro::waitFor(stores().moments().addMomentComment(
                QStringLiteral("m%1").arg(i), QStringLiteral("Bo"),
                QStringLiteral("What a morning! I could hear the gulls from the other side of the bay.")));
            QCoro::waitFor(stores().moments().addMomentComment(QStringLiteral("m%1").arg(i), QString::fromUtf8(kUnbrokenName),
                                                               unbrokenPost()));
        }

        chat = Json{{"id", "c1"},
                    {"title", "Harbour"},
                    {"created_at", "2026-12-01T10:00:00.000"},
                    {"updated_at", "2026-12-01T10:00:00.000"},
                    {"role", role},
                    {"api", {{"id", "api1"}, {"name", "Local server"}, {"chatModel", "narrow-model"}}}};
        QCoro::waitFor(stores().chats().saveChatMetaData(chat));
        QString reply = QStringLiteral("Here is the plan for the voyage, step by step. ");
        for (int i = 0; i < 5; ++i) reply += QStringLiteral("Step %1 takes us further along the coast. ").arg(i + 1);
        reply += QStringLiteral("\n\n```\nset_sail(heading = \"north-north-east\", speed_in_knots = 12, crew = all_hands)\n```\n");
        messages = Json::array({
            Json{{"role", "user"}, {"content", toStd(QStringLiteral("Tell me the plan for the voyage. ") + unbrokenPost())}, {"timestamp", "2026-12-01T10:00:01.000"}},
            Json{{"role", "assistant"}, {"content", toStd(reply)}, {"timestamp", "2026-12-01T10:00:02.000"}},
        });
        QCoro::waitFor(stores().chats().saveChatMessages(QStringLiteral("c1"), messages));
        stored = QCoro::waitFor(stores().chats().getChatMessages(QStringLiteral("c1")));
        // A chat titled with a name that has no space, with that role.
        unbrokenChat = Json{{"id", "c2"},
                            {"title", kUnbrokenName},
                            {"created_at", "2026-12-01T09:00:00.000"},
                            {"updated_at", "2026-12-01T09:00:00.000"},
                            {"role", {{"id", "r3"}, {"name", kUnbrokenName}}},
                            {"api", chat["api"]}};
        QCoro::waitFor(stores().chats().saveChatMetaData(unbrokenChat));

        Json story = {{"meta", {{"name", "The Long Road"}}},
                      {"roles", Json::array({Json{{"id", "lin"}, {"name", "Lin"}, {"base64", ""}, {"ismain", true}},
                                             Json{{"id", "mei"}, {"name", "Mei"}, {"base64", ""}, {"ismain", false}}})},
                      {"talks", Json::array()}};
        for (int i = 0; i < 6; ++i)
            story["talks"].push_back({{"id", "t" + std::to_string(i)},
                                      {"type", i % 3 == 2 ? "aside" : "dialogue"},
                                      {"role_id", i % 3 == 2 ? "narrator" : (i % 3 == 0 ? "lin" : "mei")},
                                      {"text", "Line " + std::to_string(i) + " of the road, where the wind rises."}});
        // A LivePage whose name and slug are long, for the page list's cards.
        QCoro::waitFor(stores().livePages().saveLivePage(
            Json{{"id", "lp1"},
                 {"name", "Harbour tide tables and the shipping forecast for the Northern Reaches"},
                 {"slug", "harbour-tide-tables-and-shipping-forecast-northern-reaches"},
                 {"show_icon", 1},
                 {"html_code", "<html><body>tides</body></html>"},
                 {"created_at", 1796115600000LL},
                 {"updated_at", 1796115600000LL}}));

        QCoro::waitFor(stores().stories().addStoryConfig(Json{{"id", "tale"}, {"content", toStd(dumpCompact(story))}}));
    }

    // The application started in `language` at `size`, on its home screen.
    void start(const char* language, QSize size) {
        env->preferences().setString("selected_locale", QString::fromLatin1(language));
        QCoro::waitFor(Startup::run(env->context(), env->seams()));
        app = qobject_cast<MyApp*>(wm->content());
        ASSERT_NE(app, nullptr);
        app->resize(size);
        app->show();
        home = qobject_cast<MyHomePage*>(app->navigator()->currentPage());
        ASSERT_NE(home, nullptr);
        prefix = QStringLiteral("%1_%2x%3_").arg(QLatin1String(language)).arg(size.width()).arg(size.height());
        ToastUtils::clearSnackBars();
    }
    AppNavigator* nav() const { return app->navigator(); }

    // Runs the layouts the last change asked for (they are posted, not run at once).
    static void settle() {
        // A widget whose size hint changes while its parent lays it out asks its parent again: such
        // requests come one level per round. Every posted event goes, not only layout requests: a
        // scroll area decides its bars in a queued call after a resize, and the window's first
        // frame comes after it (a picture taken before showed a bar the person never sees).
        for (int round = 0; round < 8; ++round) QCoreApplication::sendPostedEvents();
    }

    // Lets layouts settle, then saves the window (with the popups and dialogs over it)
    // when pictures are asked for.
    void shoot(const QString& name) {
        settle();
        if (folder.isEmpty()) return;
        QPixmap picture = app->grab();
        QPainter p(&picture);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == app || !top->isVisible()) continue;
            if (!qobject_cast<QDialog*>(top) && !qobject_cast<QMenu*>(top) && !top->inherits("QTipLabel")) continue;
            p.drawPixmap(top->geometry().topLeft() - app->mapToGlobal(QPoint(0, 0)), top->grab());
        }
        p.end();
        picture.save(folder + u'/' + prefix + name + QStringLiteral(".png"));
    }

    // Nothing of the window, or of the dialog open over it, is cut on the right.
    void expectFits(const QString& screen) {
        if (!checking) return;
        SCOPED_TRACE(screen.toStdString());
        EXPECT_EQ(app->width(), size.width());
        // Lists lay their rows out a moment after a resize: what counts is where they settle.
        test::waitUntil([&] { return overflowing(app).isEmpty(); }, 20000);
        EXPECT_EQ(overflowing(app), QStringList());
        if (QWidget* modal = QApplication::activeModalWidget()) {
            EXPECT_EQ(overflowing(modal), QStringList());
            expectInsideWindow(modal);
        }
    }
    void expectInsideWindow(QWidget* popup) {
        if (!checking) return;
        const QRect window(app->mapToGlobal(QPoint(0, 0)), app->size());
        // A desktop's frame around a dialog (the offscreen platform draws a thin one) may lie past
        // the window by its own width: the dialog is placed by its frame, sized by its content.
        const int frame = std::max(popup->geometry().left() - popup->frameGeometry().left(),
                                   app->geometry().left() - app->frameGeometry().left());
        EXPECT_TRUE(window.adjusted(-2 * frame, -2 * frame, 2 * frame, 2 * frame).contains(popup->geometry()))
            << describe(popup).toStdString() << " at " << rectText(popup->geometry()).toStdString() << " outside "
            << rectText(window).toStdString();
    }

    template <typename T>
    T* visible(const char* name = nullptr) {
        T* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                QList<T*> all = top->findChildren<T*>(name ? QLatin1String(name) : QString());
                if (auto* self = qobject_cast<T*>(top)) all.prepend(self);
                for (T* w : all)
                    if (w->isVisible() && (!name || w->objectName() == QLatin1String(name))) found = w;
            }
            return found != nullptr;
        }, 30000);
        return found;
    }

    // Every screen of the tour: looked at, checked, and left again.
    void tour() {
        for (int tab = 0; tab < HomeTabs::Count; ++tab) {
            QTest::mouseClick(home->tabButton(tab), Qt::LeftButton);
            // A tab's page is built when it is first shown, and loads then.
            test::waitForContent(home->tabPage(tab));
            shoot(QStringLiteral("tab%1").arg(tab));
            expectFits(QStringLiteral("home tab %1").arg(tab));
        }

        // A role's moments feed with long posts and comments, and its menu.
        QTest::mouseClick(home->tabButton(HomeTabs::Roles), Qt::LeftButton);
        openMomentsPage(env->context(), role, {});
        ASSERT_NE(visible<QWidget>("momentRow"), nullptr) << "the feed shows no post";
        shoot(QStringLiteral("moments"));
        expectFits(QStringLiteral("moments feed"));
        app->resize(1000, 700);
        settle();
        app->resize(size);
        shoot(QStringLiteral("moments_after_wide"));
        expectFits(QStringLiteral("moments feed after a wide window"));
        if (auto* more = visible<QToolButton>("momentsMenu")) {
            QTest::mouseClick(more, Qt::LeftButton);
            if (auto* menu = visible<QMenu>()) {
                shoot(QStringLiteral("moments_menu"));
                expectInsideWindow(menu);
                menu->close();
            }
        } else {
            ADD_FAILURE() << "no menu button on the moments feed";
        }
        nav()->pop();

        // An archived topic and a search result, opened as the chat's pages open them.
        QVariantMap snapshot;
        snapshot.insert(QLatin1String(routes::args::kSnapshot),
                        dumpCompact(Json{{"title", "Harbour"}, {"messages", stored}}));
        nav()->pushNamed(QLatin1String(routes::kChatHistoryViewer), snapshot);
        shoot(QStringLiteral("history_viewer"));
        expectFits(QStringLiteral("history viewer"));
        nav()->pop();
        QVariantMap found;
        found.insert(QLatin1String(routes::args::kChatId), QStringLiteral("c1"));
        found.insert(QLatin1String(routes::args::kTargetId), QString::fromStdString(stored.back().value("id", "")));
        found.insert(QLatin1String(routes::args::kRoleName), QString::fromUtf8(kUnbrokenName));
        found.insert(QLatin1String(routes::args::kUserName), QStringLiteral("Me"));
        found.insert(QLatin1String(routes::args::kDisplay), QStringLiteral("{}"));
        nav()->pushNamed(QLatin1String(routes::kChatSearchResult), found);
        ASSERT_NE(visible<QWidget>("chatSearchResultTarget"), nullptr) << "the hit is not shown";
        shoot(QStringLiteral("search_result"));
        expectFits(QStringLiteral("search result"));
        nav()->pop();

        routePages();
        chatPage();
        dialogs();
        importQuestion();
        storyReader();
        groupRoom();
    }

    // The pages opened by name from the settings hub, the floating panel and a chat's actions.
    void routePages() {
        const QString record = dumpCompact(chat);
        const QVariantMap ofChat{{QLatin1String(routes::args::kChatId), QStringLiteral("c1")},
                                 {QLatin1String(routes::args::kRoleName), QString::fromUtf8(kLongRoleName)},
                                 {QLatin1String(routes::args::kUserName), QStringLiteral("Me")},
                                 {QLatin1String(routes::args::kApi), dumpCompact(chat["api"])}};
        const QVariantMap withRecord{{QLatin1String(routes::kChatRecordArgument), record}};
        const struct {
            const char* name;
            const char* route;
            QVariant arguments;
        } pages[] = {
            {"settings_hub", routes::kSettingsHub, {}},
            {"recycle_bin", routes::kRecycleBin, {}},
            {"backup", routes::kBackup, {}},
            {"cloud", routes::kCloudService, {}},
            {"mcp_servers", routes::kCreatorMcp, {}},
            {"tool_test", routes::kToolTest, ofChat},
            {"live_pages", routes::kCreatorLivePage, {}},
            {"knowledge_books", routes::kKnowledgeBooks, {}},
            {"event_books", routes::kEventBooks, {}},
            {"chat_event_book", routes::kChatEventBook, withRecord},
            {"prompts", routes::kPromptSettings, {}},
            {"injected_prompts", routes::kInjectedPrompts, {}},
            {"masks", routes::kMaskList, {}},
            {"shortcuts", routes::kCreatorShortcut, {}},
            {"common_texts", routes::kCreatorCommonTexts, {}},
            {"notebook", routes::kChatNotebook, ofChat},
            {"memory", routes::kChatMemory, ofChat},
            {"chat_history", routes::kChatHistory, ofChat},
            {"chat_search", routes::kChatSearch, ofChat},
            {"context_log", routes::kContextDebug, {}},
            {"ai_update", routes::kRoleUpdateAI, QVariant::fromValue(Json{{"name", kUnbrokenName}})},
            {"discovery_settings", routes::kDiscoverySettings, {}},
            {"cache_settings", routes::kCacheSettings, {}},
            {"about", routes::kAbout, {}},
        };
        for (const auto& page : pages) {
            if (!nav()->hasRoute(QLatin1String(page.route))) {
                ADD_FAILURE() << "no route " << page.route;
                continue;
            }
            QWidget* shown = nav()->pushNamed(QLatin1String(page.route), page.arguments);
            ASSERT_NE(shown, nullptr) << page.route;
            test::waitForContent(shown);
            shoot(QLatin1String(page.name));
            expectFits(QLatin1String(page.name));
            // Pages with tabs: each tab fits as well.
            for (QTabWidget* tabs : shown->findChildren<QTabWidget*>()) {
                if (!tabs->isVisible()) continue;
                for (int i = 1; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    shoot(QStringLiteral("%1_tab%2").arg(QLatin1String(page.name)).arg(i));
                    expectFits(QStringLiteral("%1 tab %2").arg(QLatin1String(page.name)).arg(i));
                }
            }
            closeModals();
            nav()->popUntil(QStringLiteral("/"));
            test::waitForDetachedWork();
        }

        // The chat management page, tab by tab.
        nav()->pushNamed(QLatin1String(routes::kChatManagement), withRecord);
        if (auto* tabs = visible<QTabBar>("chatManagementTabs")) {
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                shoot(QStringLiteral("chat_management_tab%1").arg(i));
                expectFits(QStringLiteral("chat management tab %1").arg(i));
            }
        }
        nav()->popUntil(QStringLiteral("/"));
        test::waitForDetachedWork();
    }

    // The chat page with its long title, and its more menu, which holds more rows than a short
    // window is tall.
    void chatPage() {
        openChatPage(env->context(), chat);
        test::waitUntil([this] {
            auto* page = qobject_cast<ChatDetailPage*>(nav()->currentPage());
            return page && page->servicesReady() && !page->isInitialLoading() && page->initialScrollDone();
        }, 30000);
        auto* more = visible<QToolButton>("chatMoreButton");
        ASSERT_NE(more, nullptr);
        shoot(QStringLiteral("chat"));
        expectFits(QStringLiteral("chat page"));
        QTest::mouseClick(more, Qt::LeftButton);
        if (auto* menu = visible<QMenu>("chatMoreMenu")) {
            shoot(QStringLiteral("chat_menu"));
            expectInsideWindow(menu);
            menu->close();
        }
        nav()->popUntil(QStringLiteral("/"));
        test::waitForDetachedWork();
    }

    // A reply while it streams in, with the request's outline round the input box: the server holds
    // the stream before its last pieces, so the picture shows it running.
    void streamingChat() {
        test::LoopbackHttpServer server;
        const QString reply = pickText(
            "好的。我们先沿着海岸向北走，经过灯塔以后转向东北，趁着早上的顺风出海。\n\n"
            "第二天我们在小岛停靠补给淡水，然后继续航行，",
            "Fine. First we follow the coast north, past the lighthouse, and turn north-east with the "
            "morning wind behind us.\n\nOn the second day we stop at the island for water, then sail on ");
        QStringList pieces;
        for (qsizetype at = 0; at < reply.size(); at += 6) pieces << reply.mid(at, 6);
        pieces << QStringLiteral("…");
        server.setHandler([pieces](const test::LoopbackHttpServer::Request&) {
            QList<QByteArray> wire;
            for (const QString& piece : pieces) {
                const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", toStd(piece)}}}}})}};
                wire << "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
            }
            wire << "data: [DONE]\n\n";
            auto response = test::LoopbackHttpServer::Response::sse(wire);
            response.pauseMs = 1;  // pieces go out one at a time, so the stream can be held
            response.holdAfter = int(pieces.size()) - 1;
            return response;
        });
        // The loopback server is one of the person's stored API settings: a chat's copy is
        // refreshed from the stored settings when the chat opens.
        const Json loop = {{"id", "apiLoop"},   {"name", "Loop"},   {"apiSpec", "openai"}, {"apiBaseUrl", toStd(server.url("/v1"))},
                           {"apiKey", "sk-x"}, {"chatModel", "m1"}};
        Json apis = Json::array();
        for (const Json& api : QCoro::waitFor(stores().apiConfigs().getApiConfigs()))
            if (jsonText(api, "id") != QLatin1String("apiLoop")) apis.push_back(api);
        apis.push_back(loop);
        ASSERT_TRUE(QCoro::waitFor(test::storeApiConfigs(stores().apiConfigs(), apis)));
        Json streaming = chat;
        streaming["id"] = "c4";
        streaming["api"] = ApiConfigStore::withoutApiKeys(loop);
        QCoro::waitFor(stores().chats().saveChatMetaData(streaming));
        openChatPage(env->context(), streaming);
        ChatDetailPage* page = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            page = qobject_cast<ChatDetailPage*>(nav()->currentPage());
            return page && page->servicesReady() && !page->isInitialLoading() && page->initialScrollDone();
        }));
        page->inputBox()->field()->setPlainText(pickText("讲讲航行的计划", "Tell me the plan"));
        QTest::keyClick(page->inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
        ChatMessageList* list = page->messageList();
        ChatBubble* bubble = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Json& shown = list->args().messages;
            if (server.heldStreams() != 1 || shown.empty() || jsonText(shown.back(), "content") != reply) return false;
            bubble = list->bubbleForMessage(int(shown.size()) - 1);
            return bubble != nullptr;
        })) << server.heldStreams() << " held; shown: "
            << (list->args().messages.empty() ? std::string() : list->args().messages.back().dump());
        // Rendered now, not at its next frame; then the bubble takes the text's height and the list
        // follows the reply to its last line, as a person sees it a frame later.
        if (bubble->textView()) bubble->textView()->flush();
        test::endEventLoopTurn(2);
        const QPointer<ChatBubble> shownBubble(bubble);
        ASSERT_TRUE(test::waitUntil([&] {
            if (!shownBubble) return false;
            // Each box from the text up to the bubble has taken the height its content asks for
            // (the pending bubble's small frame grows over a few posted layout turns)...
            for (QWidget* box = shownBubble->textView(); box && box != list->viewport(); box = box->parentWidget())
                if (box->height() != (box->hasHeightForWidth() ? box->heightForWidth(box->width()) : box->sizeHint().height()))
                    return false;
            // ...and the list took the grown bubble in, its last line above the list's lower edge.
            const int bottom = shownBubble->mapTo(list->viewport(), QPoint(0, shownBubble->height())).y();
            return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum() &&
                   bottom <= list->viewport()->height();
        }));
        shoot(QStringLiteral("chat_streaming"));
        expectFits(QStringLiteral("chat page while a reply streams"));
        server.release();
        ASSERT_TRUE(test::waitUntil([&] { return !page->state().isRequesting; }));
        nav()->popUntil(QStringLiteral("/"));
        test::waitForDetachedWork();
    }

    // Dialogs a person opens over the home screen and the chat: the new conversation, the role
    // editor, feedback and the regenerate question.
    void dialogs() {
        QTest::mouseClick(home->tabButton(HomeTabs::Chat), Qt::LeftButton);
        if (auto* add = visible<QToolButton>("chatListAdd")) {
            QTest::mouseClick(add, Qt::LeftButton);
            if (modalShown()) {
                shoot(QStringLiteral("new_conversation"));
                expectFits(QStringLiteral("new conversation dialog"));
                if (checking) {
                    QWidget* dialog = QApplication::activeModalWidget();
                    // As first laid out, when the picture above was taken: a person sees it so.
                    EXPECT_EQ(clippedFields(dialog), QStringList()) << "new conversation dialog";
                }
            }
            closeModals();
        }
        QTest::mouseClick(home->tabButton(HomeTabs::Roles), Qt::LeftButton);
        if (auto* add = visible<QToolButton>("roleAddButton")) {
            QTest::mouseClick(add, Qt::LeftButton);
            if (auto* create = visible<QPushButton>("addRoleCreate")) {
                QTest::mouseClick(create, Qt::LeftButton);
                if (modalShown()) {
                    shoot(QStringLiteral("role_editor"));
                    expectFits(QStringLiteral("role editor"));
                }
            }
            closeModals();
        }
        test::waitForDetachedWork();

        // Feedback about a role with a long name, and about one whose name has no space: the
        // dialog fits the window's width, and its body needs no scrolling in a window this tall.
        for (const Json* record : {&chat, &unbrokenChat}) {
            FeedbackDialog feedback(FeedbackDialog::mailFor(*record), {}, app);
            placeDialogOver(&feedback, app);
            feedback.show();
            QTest::keyClicks(feedback.contentField(), "The reply repeated itself and ignored my question.");
            const QString name = record == &chat ? QStringLiteral("feedback") : QStringLiteral("feedback_unbroken");
            shoot(name);
            expectDialogFits(&feedback, name);
            if (checking) {
                SCOPED_TRACE(name.toStdString());
                auto* body = feedback.findChild<QScrollArea*>();
                ASSERT_NE(body, nullptr);
                test::waitUntil([body] { return body->verticalScrollBar()->maximum() == 0; }, 20000);
                EXPECT_EQ(body->verticalScrollBar()->maximum(), 0) << "the body scrolls in a dialog of "
                                                                     << feedback.height() << " px";
                EXPECT_TRUE(feedback.rect().contains(rectIn(feedback.submitButton(), &feedback)));
            }
        }
        {
            const ChatSessionHost::TextQuestion question = RewriteController::adviceQuestion(false, true);
            std::unique_ptr<QDialog> dialog(SessionDialogs::createTextDialog(question, app));
            placeDialogOver(dialog.get(), app);
            dialog->show();
            shoot(QStringLiteral("regenerate"));
            expectDialogFits(dialog.get(), QStringLiteral("regenerate dialog"));
        }
    }

    // The question an event-book import asks before it creates a book of a long name.
    void importQuestion() {
        const QString name = QStringLiteral("Sea shanties and harbour tales of the Northern Reaches and the Silver Coast");
        ChoiceDialog dialog(pickText("创建新事件书", "Create New Event Book"),
                            QStringList{pickText("事件书: ", "Event Book: ") + name,
                                        pickText("事件数量", "Event Count") + QStringLiteral(": 12"),
                                        pickText("确定要使用导入的JSON创建一个新的事件书吗？新的事件书将使用名称: ",
                                                 "Are you sure you want to create a new event book using the imported "
                                                 "JSON? The new event book will be created with the name: ") +
                                            name}
                                .join(u'\n'),
                            {{pickText("取消", "Cancel")}, {pickText("确定", "Confirm")}}, app);
        placeDialogOver(&dialog, app);
        dialog.show();
        shoot(QStringLiteral("event_book_import"));
        expectDialogFits(&dialog, QStringLiteral("event book import question"));
    }

    // A story opened from the Story tab: its first line below the bar, the cast drawn with initials.
    void storyReader() {
        QTest::mouseClick(home->tabButton(HomeTabs::Story), Qt::LeftButton);
        auto* card = visible<QWidget>("storyCard");
        ASSERT_NE(card, nullptr) << "the story list shows no story";
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
        test::waitUntil([&] { return nav()->currentPage() != home; });
        test::waitForDetachedWork();
        shoot(QStringLiteral("story_reader"));
        expectFits(QStringLiteral("story reader"));
        // The first lines, once shown, start below the reader's bar.
        auto* next = visible<QWidget>("storyFootButton");
        ASSERT_NE(next, nullptr);
        auto* talks = visible<QWidget>("story_talks_list");
        ASSERT_NE(talks, nullptr);
        for (int i = 0; i < 2; ++i) QTest::mouseClick(next, Qt::LeftButton, {}, QPoint(next->width() / 2, next->height() / 2));
        QWidget* first = nullptr;
        test::waitUntil([&] {
            for (QWidget* row : talks->findChildren<QWidget*>())
                if (row->isVisible() && row->inherits("vorel::StoryTalkRow") && (!first || row->y() < first->y()))
                    first = row;
            return first != nullptr;
        }, 30000);
        if (auto* list = qobject_cast<QAbstractScrollArea*>(talks)) list->verticalScrollBar()->setValue(0);
        shoot(QStringLiteral("story_reader_lines"));
        if (auto* bar = visible<QWidget>("storyReaderBar"); bar && first && checking)
            EXPECT_GE(rectIn(first, app).top(), rectIn(bar, app).bottom()) << "the first line lies under the bar";
        // A line's menu of pills fits the row.
        if (auto* row = qobject_cast<StoryTalkRow*>(first)) {
            row->setMenuOpen(true, false);
            // The list gives the row the menu's height a turn later.
            test::waitUntil([row] { return row->menu()->height() > 0 && row->height() >= row->heightForWidth(row->width()); },
                            30000);
            shoot(QStringLiteral("story_line_menu"));
            expectFits(QStringLiteral("story line menu"));
        }
        nav()->popUntil(QStringLiteral("/"));
        test::waitForDetachedWork();
    }

    void groupRoom() {
        const Json record = {{"id", "g1"},
                             {"title", "The crew of the Northern Reaches and the Silver Coast"},
                             {"is_group_chat", true},
                             {"created_at", "2026-12-01T10:00:00.000"},
                             {"updated_at", "2026-12-01T10:00:00.000"},
                             {"roles", Json::array({Json{{"name", kLongRoleName}}, Json{{"name", kUnbrokenName}}})},
                             {"api", {{"id", "api1"}, {"name", "Local server"}, {"chatModel", "narrow-model"}}}};
        QCoro::waitFor(stores().chats().saveChatMetaData(record));
        openChatRoom(env->context(), record, false);
        test::waitUntil([&] { return nav()->currentPage() != home; });
        shoot(QStringLiteral("group_room"));
        expectFits(QStringLiteral("group room"));
        nav()->popUntil(QStringLiteral("/"));
        test::waitForDetachedWork();
    }

    bool modalShown() {
        return test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 30000);
    }
    static void closeModals() {
        for (int i = 0; i < 5; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
            test::waitUntil([modal] { return QApplication::activeModalWidget() != modal; }, 30000);
        }
    }
    void expectDialogFits(QWidget* dialog, const QString& screen) {
        if (!checking) return;
        SCOPED_TRACE(screen.toStdString());
        test::waitUntil([&] { return overflowing(dialog).isEmpty(); }, 20000);
        EXPECT_EQ(overflowing(dialog), QStringList());
        expectInsideWindow(dialog);
    }

    QString folder;
    std::shared_ptr<test::FakeWindowManager> wm;
    Json role, chat, unbrokenChat, messages, stored;
    MyApp* app = nullptr;
    MyHomePage* home = nullptr;
    QString prefix;
    QSize size;
    bool checking = true;
};

}  // namespace

TEST_F(NarrowWindowTest, EveryScreenFitsAPhoneWidthWindow) {
    for (const char* language : {"en", "zh"})
        for (const QSize at : {QSize(400, 800), QSize(360, 640)}) {
            size = at;
            start(language, size);
            tour();
        }
}

// A reply streaming in fits too. Apart from the tour: the request it makes is logged, and the
// context log the tour shows would then hold it.
TEST_F(NarrowWindowTest, AStreamingReplyFitsAPhoneWidthWindow) {
    for (const char* language : {"en", "zh"})
        for (const QSize at : {QSize(400, 800), QSize(360, 640)}) {
            size = at;
            start(language, size);
            streamingChat();
        }
}

// Pictures only: the wide window beside the narrow one, for a person to compare.
TEST_F(NarrowWindowTest, WideWindowPictures) {
    if (folder.isEmpty()) GTEST_SKIP() << "set VOREL_SCREENSHOT_DIR for the pictures";
    checking = false;
    for (const char* language : {"en", "zh"}) {
        size = QSize(1000, 700);
        start(language, size);
        tour();
    }
}
