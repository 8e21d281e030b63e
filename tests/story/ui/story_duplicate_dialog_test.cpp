// The question asked when an imported story's id is taken.
#include "story/ui/story_duplicate_dialog.h"

#include "core/ui/app_navigator.h"
#include "core/ui/app_theme.h"
#include "support/core_fixture.h"
#include "support/dialog_answers.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace vorel;

namespace {

// Checks the dialog that offers cancelling, keeping both stories or overwriting when a story is
// already there. One test builds the dialog directly for each row of a table, clicks the named
// button and reads the stored answer. The other goes through the static ask call, where the answer
// comes back from a coroutine and the dialog is reached by a callback set up beforehand. Both
// tests read the answer as an optional bool, with no value meaning cancelled.
class StoryDuplicateDialogTest : public test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        AppTheme::apply(QColor::fromRgba(AppTheme::kDefaultSeed));
    }
};

// Saves what the dialog looks like when VOREL_SCREENSHOT_DIR names a folder.
void keepScreenshot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    // With the variable unset or empty nothing is grabbed. The result of save is ignored, so a
    // folder that can't be written does not fail a test.
    if (!dir.isEmpty()) widget->grab().save(dir + QLatin1Char('/') + name);
}

QString labelText(const QWidget& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
    // A missing label gives an empty string, so the caller fails on a text mismatch instead of
    // dereferencing null.
    return label ? label->text() : QString();
}

}  // namespace

TEST_F(StoryDuplicateDialogTest, NamesBothStoriesAndAnswersByButton) {
    const struct {
        const char* language;
        const char* button;
        // Three outcomes share this type: nullopt for cancel, false for keeping both, true for
        // overwriting.
        std::optional<bool> answer;
        const char* existing;
        const char* label;
    } rows[] = {
        {"en", "duplicateCancel", std::nullopt, "Existing story: The Old Road", "Cancel"},
        {"en", "duplicateKeepBoth", false, "Existing story: The Old Road", "Create new story"},
        {"zh", "duplicateOverwrite", true, "现有故事: The Old Road", "覆盖现有故事"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        useLanguage(row.language);
        StoryDuplicateDialog dialog(QStringLiteral("The Old Road"), QStringLiteral("The New Road"));
        dialog.show();
        EXPECT_EQ(labelText(dialog, "existingStoryTitle"), QString::fromUtf8(row.existing));
        EXPECT_TRUE(labelText(dialog, "newStoryTitle").endsWith("The New Road"));
        auto* button = dialog.findChild<QPushButton*>(QLatin1String(row.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(row.label));
        keepScreenshot(&dialog, QStringLiteral("story_duplicate_dialog_%1.png").arg(QLatin1String(row.language)));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(dialog.answer(), row.answer);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(StoryDuplicateDialogTest, ThroughTheNavigatorClosingOtherwiseCancels) {
    QWidget root;
    auto* nav = new AppNavigator(&root);
    nav->resize(400, 800);
    nav->registerRoute(QStringLiteral("/"), [](const QVariant&) -> QWidget* { return new QLabel("home"); });
    nav->pushNamed(QStringLiteral("/"));
    root.show();
    // Has to be called before ask, because waitFor does not return until the dialog has been
    // answered. A null button name stands for closing by reject instead of a click.
    const auto answerWith = [](const char* button) {
        test::whenDialog<StoryDuplicateDialog>([button](StoryDuplicateDialog* d) {
            if (button)
                QTest::mouseClick(d->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
            else
                d->reject();
        });
    };
    answerWith("duplicateOverwrite");
    EXPECT_EQ(QCoro::waitFor(StoryDuplicateDialog::ask(nav, "Old", "New")), std::optional<bool>(true));
    answerWith(nullptr);
    EXPECT_EQ(QCoro::waitFor(StoryDuplicateDialog::ask(nav, "Old", "New")), std::nullopt);
    // Without a navigator no answer is arranged, so the call must finish by itself, with the same
    // result as a cancel.
    EXPECT_EQ(QCoro::waitFor(StoryDuplicateDialog::ask(nullptr, "Old", "New")), std::nullopt);
}
