// The rules editor's exchange: export hands the file to the share sheet, import is reachable from
// the group menu.
#include "prompt/ui/regex_rules_editor_widget.h"

#include "core/toast_utils.h"
#include "core/ui/choice_dialog.h"
#include "platform/plugin_registry.h"
#include "platform/share_sheet.h"
#include "support/core_fixture.h"
#include "support/dialog_answers.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

using namespace vorel;

namespace {

// Keeps a copy of what it was handed, as the save dialog of the desktop would.
class RuleFileShareSheet : public ShareSheet {
public:
    // Reads each file during the call, so the later checks do not depend on the file still being
    // there. The failed-open check is an EXPECT because ASSERT contains a plain return, which a
    // coroutine does not allow.
    QCoro::Task<Outcome> shareFiles(QList<File> files, QString subject, QString) override {
        for (const File& f : files) {
            QFile file(f.path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            saved << Saved{QFileInfo(f.path).fileName(), file.readAll(), subject};
        }
        co_return Outcome::Success;
    }
    // Text sharing reports that it is unavailable and records nothing, so an export that took this
    // way would leave saved empty.
    QCoro::Task<Outcome> shareText(QString, QString) override { co_return Outcome::Unavailable; }
    struct Saved {
        QString name;
        QByteArray bytes;
        QString subject;
    };
    QList<Saved> saved;
};

// Derives the name and pattern from the id, so each rule differs from the others and can be told
// apart by its id alone.
RegexScript groupedRule(const char* id, std::optional<QString> group) {
    RegexScript r;
    r.id = id;
    r.scriptName = QStringLiteral("rule ") + id;
    r.findRegex = QStringLiteral("find ") + id;
    r.group = std::move(group);
    return r;
}

// Shows the widget with two grouped rules and one without a group, and plays the owner that stores
// each changed list.
class RegexRulesWidgetTest : public test::CoreTest {
protected:
    // The base set-up comes first, and the share sheet is registered before the widget exists, so
    // that an export finds it.
    void SetUp() override {
        CoreTest::SetUp();
        sheet = std::make_shared<RuleFileShareSheet>();
        pluginRegistry().add<ShareSheet>(sheet);
        toastHost();
        widget = std::make_unique<RegexRulesWidget>(
            QList<RegexScript>{groupedRule("a", QStringLiteral("news")), groupedRule("b", QStringLiteral("weather")),
                               groupedRule("c", {})},
            [this](const QList<RegexScript>& scripts) {
                // Keeps the new list for the test and hands it back to the widget, as an owner
                // would. This must not run inside the constructor, since widget is assigned only
                // once that has returned.
                changed = scripts;
                widget->setScripts(scripts);
            },
            true, [](bool) {});
        widget->resize(400, 800);
        widget->show();
    }
    // Destroys the widget before the base class takes down the environment it was created in; its
    // callback also refers to this fixture.
    void TearDown() override {
        widget.reset();
        pluginRegistry().add<ShareSheet>(std::shared_ptr<ShareSheet>());
        CoreTest::TearDown();
    }
    // Searches the menus of all tool buttons below the widget for an exact text. The first match
    // is returned, or null if there is none, so callers check the result before using it.
    QAction* groupMenuAction(const QString& text) const {
        for (QToolButton* button : widget->findChildren<QToolButton*>())
            if (button->menu())
                for (QAction* action : button->menu()->actions())
                    if (action->text() == text) return action;
        return nullptr;
    }

    std::shared_ptr<RuleFileShareSheet> sheet;
    std::unique_ptr<RegexRulesWidget> widget;
    QList<RegexScript> changed;
};

// The rule without a group appears only in the row for all groups, whose "group" value in the file
// is JSON null. Only the start of the file name is compared, as the rest differs from one export
// to the next.
TEST_F(RegexRulesWidgetTest, ExportHandsTheShownRulesToTheShareSheet) {
    struct Row {
        std::optional<QString> group;
        const char* namePart;
        const char* subject;
        Json groupValue;
        QStringList ids;
    };
    const Row rows[] = {
        {QStringLiteral("news"), "regex_rules_news_", "Regex Rules Export - news", "news", {"a"}},
        {std::nullopt, "regex_rules_all_groups_", "Regex Rules Export - all_groups", nullptr, {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subject);
        widget->selectGroup(row.group);
        // Both records are emptied for each row: otherwise the second row would count two files,
        // and the first row's "Exported" could pass for its own.
        sheet->saved.clear();
        ToastUtils::clearSnackBars();
        // Runs the event loop until the export coroutine has finished, so its file and toast can
        // be checked at once.
        QCoro::waitFor(widget->exportCurrentGroup());
        ASSERT_EQ(sheet->saved.size(), 1);
        const auto& saved = sheet->saved.first();
        EXPECT_TRUE(saved.name.startsWith(QLatin1String(row.namePart))) << saved.name.toStdString();
        EXPECT_EQ(saved.subject, row.subject);
        const Json document = Json::parse(saved.bytes.toStdString());
        EXPECT_EQ(document["group"], row.groupValue);
        QStringList ids;
        for (const Json& r : document["rules"]) ids << jsonText(r, "id");
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(ToastUtils::rememberedText(), QString("Exported"));
    }
}

// The clipboard and the answers to both dialogs are set up before the action is triggered, because
// the dialogs open while the import runs.
TEST_F(RegexRulesWidgetTest, TheGroupMenuImportsFromTheClipboard) {
    QApplication::clipboard()->setText(
        R"({"group":"news","rules":[{"id":"n1","scriptName":"new rule","findRegex":"x","replaceString":"y","placement":"beforeToDatabase"}]})");
    QAction* import = groupMenuAction("Import");
    ASSERT_NE(import, nullptr);
    test::answerChoices({1});  // "Import from Clipboard"
    // Presses the button by its text, which fails to match if the label changes, and then no rule
    // is imported.
    test::whenDialog<QMessageBox>([](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Import") b->click();
    });
    import->trigger();
    // The import finishes after trigger() has returned, so the test waits for the callback: three
    // rules at the start plus one make four, the new one last.
    ASSERT_TRUE(test::waitUntil([&] { return changed.size() == 4; }));
    EXPECT_EQ(changed.last().id, "n1");
    EXPECT_EQ(changed.last().placement, RegexPlacement::beforeToDatabase);
}

}  // namespace
