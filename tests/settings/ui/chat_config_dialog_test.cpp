/*
 * Checks the chat settings dialog on two levels. Some tests build it directly with starting values
 * and a callback that records what Save hands over, which covers validation, the sliders and the
 * temperature switch. The others open it through the preference store, where a zero timer operates
 * the dialog while the opening call is still waiting, and then look at the stored values.
 * Throughout, text is typed as key presses so that the fields' input rules apply, and a refused or
 * closed dialog must leave nothing saved.
 */
#include "settings/ui/chat_config_dialog.h"

#include "core/ui/enhanced_slider.h"

#include "core/json.h"
#include "plugins/json_preference_store.h"
#include "storage/stores/app_stores.h"
#include "storage/stores/preference_value_store.h"
#include "support/core_fixture.h"
#include "support/hold_menu.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace vorel;

namespace {

// What the last save handed over. The temperature starts at -1, so a callback that never ran is
// not mistaken for one that passed 0.0.
struct Saved {
    QString prompt;
    qint64 history = 0, maxTokens = 0;
    bool enableTemp = false;
    double temperature = -1;
    qint64 groupHistory = 0, groupMax = 0, pageSize = 0;
    int calls = 0;
};

// The callback keeps a reference, so the Saved object has to outlive the dialog; the tests declare
// it first.
ChatConfigDialog::SaveCallback recorder(Saved& out) {
    return
        [&out](QString p, qint64 h, qint64 m, bool e, double t, qint64 gh, qint64 gm, qint64 ps) -> QCoro::Task<void> {
            // Replaces the whole record but carries the count on, so a second save would show as 2
            // calls instead of passing unnoticed.
            out = Saved{p, h, m, e, t, gh, gm, ps, out.calls + 1};
            co_return;
        };
}

QLineEdit* field(QWidget* d, const char* name) { return d->findChild<QLineEdit*>(QString::fromLatin1(name)); }
// Relies on the naming rule that a field's error label has the field's name with "Error" added,
// such as maxTokensFieldError.
QLabel* errorOf(QWidget* d, const char* name) {
    return d->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Error"));
}

// Types instead of calling QLineEdit::setText(), which would bypass a validator. With "12a" the
// letter is refused on the way and "12" remains. An empty text just clears the field.
void setText(QLineEdit* f, const QString& text) {
    f->selectAll();
    QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClicks(f, text);
}

// The dialog is created inside openFromStore(), so the tests have to look for it among the
// top-level windows. Gives null if none is showing.
ChatConfigDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ChatConfigDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

class ChatConfigTest : public test::CoreTest {};

}  // namespace

TEST_F(ChatConfigTest, NumberFieldsAreValidatedOnSave) {
    // Empty input and a bad number have different messages. Zero is refused, and so is
    // 99999999999999999999, which is beyond the largest qint64 of about 9.2 * 10^18; leading zeros
    // are dropped, so "007" is 7.
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
        qint64 value;
    } cases[] = {
        {"", "Please enter the number of history chat records (default 10)", 0},
        {"0", "Please enter a valid number", 0},
        {"99999999999999999999", "Please enter a valid number", 0},
        {"1", "", 1},
        {"007", "", 7},
        {"12a", "", 12},  // letters cannot be typed: only the digits arrive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Saved saved;
        ChatConfigDialog dialog(std::nullopt, 10, 10000, false, 0.0, 20, 20000, 100, recorder(saved));
        dialog.show();
        setText(field(&dialog, "historyCountField"), QString::fromLatin1(c.text));
        dialog.findChild<QPushButton*>(QStringLiteral("chatConfigSave"))->click();
        if (*c.error) {
            EXPECT_EQ(saved.calls, 0);
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
            EXPECT_EQ(errorOf(&dialog, "historyCountField")->text(), QString::fromUtf8(c.error));
            // Only the field at fault may complain. isVisibleTo() asks whether the label itself
            // was shown, whatever the state of the window.
            EXPECT_FALSE(errorOf(&dialog, "maxTokensField")->isVisibleTo(&dialog));
        } else {
            EXPECT_EQ(saved.calls, 1);
            EXPECT_EQ(saved.history, c.value);
            EXPECT_FALSE(dialog.isVisible());
        }
    }
}

TEST_F(ChatConfigTest, EveryFieldShowsItsOwnErrorAtOnce) {
    Saved saved;
    ChatConfigDialog dialog(std::nullopt, 10, 10000, false, 0.0, 20, 20000, 100, recorder(saved));
    dialog.show();
    // Breaks three of the four number fields at once, so a check that stopped at the first mistake
    // would leave the later labels without their text.
    setText(field(&dialog, "maxTokensField"), QString());
    setText(field(&dialog, "groupHistoryCountField"), QStringLiteral("0"));
    setText(field(&dialog, "groupMaxTokensField"), QString());
    dialog.handleSubmit();
    EXPECT_EQ(saved.calls, 0);
    EXPECT_EQ(errorOf(&dialog, "maxTokensField")->text(),
              QStringLiteral("Please enter the maximum number of tokens (default 10000)"));
    EXPECT_EQ(errorOf(&dialog, "groupHistoryCountField")->text(), QStringLiteral("Please enter a valid number"));
    EXPECT_EQ(errorOf(&dialog, "groupMaxTokensField")->text(),
              QStringLiteral("Please enter the maximum number of tokens (default 20000)"));
}

TEST_F(ChatConfigTest, SliderValuesReachTheCallback) {
    Saved saved;
    ChatConfigDialog dialog(QStringLiteral("  keep my blanks "), 3, 400, false, 0.0, 4, 500, 100, recorder(saved));
    dialog.show();
    EXPECT_EQ(dialog.temperatureText(), QStringLiteral("0.0"));
    EXPECT_FALSE(dialog.findChild<EnhancedSlider*>(QStringLiteral("temperatureSlider"))->isVisibleTo(&dialog));
    // The switch shows and hides the slider but does not reset it, so the 0.7 set here is still
    // there after it is turned off.
    dialog.findChild<QCheckBox*>(QStringLiteral("temperatureSwitch"))->setChecked(true);
    auto* tempSlider = dialog.findChild<EnhancedSlider*>(QStringLiteral("temperatureSlider"));
    EXPECT_TRUE(tempSlider->isVisibleTo(&dialog));
    // The slider counts in tenths: position 7 is 0.7.
    tempSlider->slider()->setValue(7);
    EXPECT_EQ(dialog.temperatureText(), QStringLiteral("0.7"));
    dialog.findChild<QCheckBox*>(QStringLiteral("temperatureSwitch"))->setChecked(false);
    dialog.applyPageSize(55.5);  // a value typed into the slider's value dialog
    // The fraction is cut off, not rounded; rounding 55.5 would give 56.
    EXPECT_EQ(dialog.pageSize(), 55);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("pageSizeLabel"))->text(), QStringLiteral("55"));
    // The page size has the sliders' typed value: the tooltip names it, and the plus button steps by 10.
    auto* pageSlider = dialog.findChild<EnhancedSlider*>(QStringLiteral("pageSizeSlider"));
    ASSERT_TRUE(pageSlider);
    EXPECT_TRUE(test::restingToolTip(pageSlider->slider()).contains(QStringLiteral("Enter a value")))
        << test::restingToolTip(pageSlider->slider()).toStdString();
    pageSlider->increment();
    EXPECT_EQ(dialog.pageSize(), 65);
    // Undoes the step to 65, so the 55 expected after saving comes from the typed value.
    dialog.applyPageSize(55.5);
    dialog.handleSubmit();
    ASSERT_EQ(saved.calls, 1);
    EXPECT_EQ(saved.prompt, QStringLiteral("  keep my blanks "));
    EXPECT_EQ(saved.history, 3);
    EXPECT_EQ(saved.maxTokens, 400);
    EXPECT_FALSE(saved.enableTemp);
    EXPECT_DOUBLE_EQ(saved.temperature, 0.7) << "the temperature is passed while the switch is off";
    EXPECT_EQ(saved.groupHistory, 4);
    EXPECT_EQ(saved.groupMax, 500);
    EXPECT_EQ(saved.pageSize, 55);
}

TEST_F(ChatConfigTest, OpenerReadsDefaultsAndStoresTypedValuesInOrder) {
    PreferenceValueStore& storage = env->stores().preferences();
    qint64 liveSize = 0;

    // First opening: the defaults of missing keys, then Save with an empty prompt and temperature 1.
    QTimer::singleShot(0, [&] {
        auto* d = openDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->findChild<QPlainTextEdit*>(QStringLiteral("globalPromptField"))->toPlainText(), QString());
        struct {
            const char* name;
            const char* text;
        } defaults[] = {{"historyCountField", "10"},
                        {"maxTokensField", "10000"},
                        {"groupHistoryCountField", "20"},
                        {"groupMaxTokensField", "20000"}};
        for (const auto& f : defaults) EXPECT_EQ(field(d, f.name)->text(), QString::fromLatin1(f.text)) << f.name;
        EXPECT_EQ(d->temperatureText(), QStringLiteral("0.0"));
        EXPECT_EQ(d->pageSize(), 100);
        d->findChild<QCheckBox*>(QStringLiteral("temperatureSwitch"))->setChecked(true);
        // A whole number on purpose: 1.0 is the value that could come back from the file as an
        // integer.
        d->applyTemperature(1.0);
        d->applyPageSize(30);
        d->handleSubmit();
    });
    // True means that the user saved. The page size also goes to the callback, so running chats
    // need not read the store.
    EXPECT_TRUE(
        QCoro::waitFor(ChatConfigDialog::openFromStore(nullptr, storage, [&](qint64 size) { liveSize = size; })));

    struct Expect {
        const char* key;
        PrefValue value;
    } expected[] = {
        {"system_prompt", QString()},
        {"history_count", qint64(10)},
        {"max_tokens", qint64(10000)},
        {"enable_temperature", true},
        {"temperature", 1.0},
        {"group_chat_history_count", qint64(20)},
        {"group_chat_max_tokens", qint64(20000)},
        {"chat_message_page_size", qint64(30)},
    };
    env->reopenPreferences();  // what a restart reads back
    for (const auto& e : expected) {
        const auto stored = env->preferences().get(QString::fromLatin1(e.key));
        ASSERT_TRUE(stored.has_value()) << e.key;
        // The index tells which type the value holds. Comparing it first shows a temperature
        // stored as integer 1 as a wrong type, apart from a wrong value.
        EXPECT_EQ(stored->index(), e.value.index()) << e.key << ": the stored type";
        EXPECT_TRUE(*stored == e.value) << e.key;
    }
    EXPECT_EQ(liveSize, 30) << "open chats hear the new page size";
}

TEST_F(ChatConfigTest, CloseStoresNothing) {
    PreferenceValueStore& storage = env->stores().preferences();
    // Gives the store values that differ from the defaults, so the checks at the end can tell
    // "left alone" from "reset".
    storage.saveSystemPrompt(QStringLiteral("old"), 5, 50, true, 0.5);
    QTimer::singleShot(0, [&] {
        auto* d = openDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->temperatureText(), QStringLiteral("0.5"));
        // The edit must be a valid one: 99 would be accepted by Save, so only the way of closing
        // keeps it out of the store.
        setText(field(d, "historyCountField"), QStringLiteral("99"));
        d->findChild<QPushButton*>(QStringLiteral("chatConfigClose"))->click();
    });
    EXPECT_FALSE(QCoro::waitFor(ChatConfigDialog::openFromStore(nullptr, storage)));
    EXPECT_EQ(storage.getHistoryCount(), 5);
    EXPECT_EQ(storage.getSystemPrompt(), QStringLiteral("old"));
    // This key was not set before, so its absence shows that merely opening the dialog does not
    // write the default of 100.
    EXPECT_FALSE(env->preferences().contains(QStringLiteral("chat_message_page_size")));
}
