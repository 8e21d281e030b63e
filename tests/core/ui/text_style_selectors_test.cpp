#include "core/custom_font_library.h"
#include "core/ui/choice_dialog.h"
#include "core/ui/color_picker_dialog.h"
#include "core/ui/font_picker_dialog.h"
#include "core/ui/text_style_color_selector.h"
#include "core/ui/text_style_font_selector.h"
#include "creator_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <stdexcept>
#include <thread>

using namespace vorel;

namespace {

// The shown widgets of that name (replaced ones are hidden at once, deleted later).
int shown(QWidget* parent, const char* name) {
    int n = 0;
    for (QWidget* w : parent->findChildren<QWidget*>(name))
        if (w->isVisibleTo(parent)) ++n;
    return n;
}

template <typename D>
D* waitForWidget(const char* name = nullptr) {
    D* found = nullptr;
    test::waitUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible() && (!name || d->objectName() == name)) found = d;
        return found != nullptr;
    });
    return found;
}

struct Report {
    QString what;
    bool custom;
    bool operator==(const Report& o) const { return what == o.what && custom == o.custom; }
};

// The custom fonts as a test arranges them.
class FakeFontLibrary : public CustomFontLibrary {
public:
    QStringList getCustomFonts() const override { return fonts; }
    QString getFontDisplayName(const QString& family) const override { return "Shown " + family; }
    QCoro::Task<PickResult> pickAndAddFont() override {
        if (next == PickResult::Added) fonts << "Added_Font";
        co_return next;
    }
    QCoro::Task<bool> deleteCustomFont(QString family) override {
        deleted << family;
        fonts.removeAll(family);
        co_return true;
    }
    QStringList fonts;
    QStringList deleted;
    PickResult next = PickResult::Added;
};

class SelectorTest : public test::CreatorTest {
protected:
    void SetUp() override {
        CreatorTest::SetUp();
        root->show();
    }
    // A selector on a page of the application's navigator.
    template <typename S>
    S* place(S* selector) {
        nav->push(selector, "/selector");
        return selector;
    }
};

TextStyleColorSelector::Colors colors(bool customItalic, bool customBold) {
    TextStyleColorSelector::Colors c;
    c.normal = QColor("#FF112233");
    c.italic = QColor("#FF445566");
    c.bold = QColor("#FF778899");
    c.useCustomItalic = customItalic;
    c.useCustomBold = customBold;
    return c;
}

TextStyleFontSelector* fontSelector(QList<Report>* reports, CustomFontLibrary* library,
                                    TextStyleFontSelector::SystemFontLister lister,
                                    TextStyleFontSelector::Fonts fonts = {}) {
    auto record = [reports](const QString& f, bool custom) { reports->append({f, custom}); };
    return new TextStyleFontSelector("User message font", fonts, {record, record, record}, library, std::move(lister));
}

}  // namespace

TEST_F(SelectorTest, ColorHeadingShowsTheCustomSwatchesOnlyAndStaysOpenAcrossUpdates) {
    auto* selector = place(new TextStyleColorSelector("User message text color", colors(false, false), {}));
    EXPECT_EQ(shown(selector, "headingSwatch"), 2);
    selector->setColors(colors(true, true));
    ASSERT_TRUE(test::waitForLayoutShown(selector));
    EXPECT_EQ(shown(selector, "headingSwatch"), 4);
    EXPECT_EQ(shown(selector, "rowSwatch"), 0) << "closed at first";
    selector->setExpanded(true);
    selector->setColors(colors(false, true));
    ASSERT_TRUE(test::waitForLayoutShown(selector));
    EXPECT_TRUE(selector->isExpanded());
    EXPECT_EQ(shown(selector, "rowSwatch"), 5);
}

TEST_F(SelectorTest, ColorResetReportsTheDefaultOnceAndConfirmReportsTheShownColour) {
    QList<Report> reports;
    auto record = [&](const QColor& c, bool custom) { reports.append({c.name(QColor::HexArgb), custom}); };
    auto* selector = place(new TextStyleColorSelector("Role", colors(false, false), {record, {}, {}, {}, {}}));
    auto picking = selector->pickRowColor(TextStyleColorSelector::Row::Normal);
    auto* picker = waitForWidget<ColorPickerDialog>();
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->findChild<QPushButton*>("colorResetButton"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(reports, (QList<Report>{{"#ffffffff", false}}));

    reports.clear();
    picking = selector->pickRowColor(TextStyleColorSelector::Row::Normal);
    picker = waitForWidget<ColorPickerDialog>();
    QTest::mouseClick(picker->findChild<QPushButton*>("colorConfirmButton"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(reports, (QList<Report>{{"#ff112233", true}}));

    reports.clear();
    picking = selector->pickRowColor(TextStyleColorSelector::Row::Normal);
    picker = waitForWidget<ColorPickerDialog>();
    QTest::mouseClick(picker->findChild<QPushButton*>("colorCancelButton"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(SelectorTest, WhenTheSystemFontsCannotBeListedThePresetListHasTheFifteenFallbacks) {
    QList<Report> reports;
    auto* selector = place(fontSelector(&reports, nullptr, []() -> QStringList { throw std::runtime_error("no"); }));
    ASSERT_TRUE(test::waitUntil([&] { return !selector->isLoadingFonts(); }));
    EXPECT_EQ(selector->availableFonts(), TextStyleFontSelector::fallbackFonts());
    EXPECT_EQ(selector->availableFonts().size(), 15);
    auto picking = selector->pickRowFont(TextStyleFontSelector::Row::Normal);
    auto* list = nav->currentPage()->findChild<QListWidget*>("fontPresetList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 15);
    EXPECT_EQ(list->item(0)->text(), "Default Font");
    EXPECT_EQ(list->item(1)->text(), "LXGW WenKai");
    EXPECT_EQ(list->item(2)->text(), "I.Ming");
    EXPECT_TRUE(list->item(0)->font().bold()) << "the current font is marked";
    QTest::mouseClick(nav->currentPage()->findChild<QPushButton*>("fontPickerConfirm"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(reports, (QList<Report>{{"Default", false}}));
}

TEST_F(SelectorTest, TheTopBarResetReportsAtOnceAndCancelDoesNotUndoIt) {
    QList<Report> reports;
    TextStyleFontSelector::Fonts fonts;
    fonts.normal = "Georgia";
    auto* selector = place(fontSelector(
        &reports, nullptr, [] { return QStringList{"Georgia"}; }, fonts));
    test::waitUntil([&] { return !selector->isLoadingFonts(); });
    auto picking = selector->pickRowFont(TextStyleFontSelector::Row::Normal);
    auto* picker = qobject_cast<FontPickerDialog*>(nav->currentPage());
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->findChild<QToolButton*>("fontPickerReset"), Qt::LeftButton);
    EXPECT_EQ(reports, (QList<Report>{{"Default", false}}));
    EXPECT_EQ(picker->selectedFont(), "Default");
    QTest::mouseClick(picker->findChild<QPushButton*>("fontPickerCancel"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(reports, (QList<Report>{{"Default", false}}));
}

TEST_F(SelectorTest, ManualInputAndModeSwitches) {
    QList<Report> reports;
    TextStyleFontSelector::Fonts fonts;
    fonts.italic = "Georgia";
    auto* selector = place(fontSelector(
        &reports, nullptr, [] { return QStringList{"Georgia"}; }, fonts));
    test::waitUntil([&] { return !selector->isLoadingFonts(); });
    auto picking = selector->pickRowFont(TextStyleFontSelector::Row::Italic);
    auto* picker = qobject_cast<FontPickerDialog*>(nav->currentPage());
    picker->setMode(FontPickerDialog::Mode::Manual);
    auto* field = picker->findChild<QLineEdit*>("fontManualField");
    EXPECT_EQ(field->text(), "Georgia") << "Manual shows the choice";
    field->selectAll();
    QTest::keyClicks(field, "  Courier New ");
    EXPECT_EQ(picker->selectedFont(), "Courier New");
    picker->setMode(FontPickerDialog::Mode::Preset);
    EXPECT_EQ(picker->selectedFont(), "Georgia") << "leaving Manual discards the typed name";
    picker->setMode(FontPickerDialog::Mode::Manual);
    field = picker->findChild<QLineEdit*>("fontManualField");
    field->selectAll();
    QTest::keyClicks(field, "   ");
    EXPECT_EQ(picker->selectedFont(), "Default");
    QTest::mouseClick(picker->findChild<QPushButton*>("fontPickerConfirm"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(reports, (QList<Report>{{"Default", false}}));
}

TEST_F(SelectorTest, APickerOpenedWhileTheFontsAreListedShowsTheProgressIndicator) {
    QList<Report> reports;
    auto* selector = place(fontSelector(&reports, nullptr, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return QStringList{"Georgia"};
    }));
    ASSERT_TRUE(selector->isLoadingFonts());
    auto picking = selector->pickRowFont(TextStyleFontSelector::Row::Bold);
    EXPECT_NE(nav->currentPage()->findChild<QWidget*>("fontListLoading"), nullptr);
    EXPECT_EQ(nav->currentPage()->findChild<QListWidget*>("fontPresetList"), nullptr);
    nav->pop();
    QCoro::waitFor(std::move(picking));
    EXPECT_TRUE(reports.isEmpty());
    test::waitUntil([&] { return !selector->isLoadingFonts(); });
}

TEST_F(SelectorTest, CustomFontsAddCancelFailAndDelete) {
    FakeFontLibrary library;
    library.fonts = {"My_Font"};
    QList<Report> reports;
    TextStyleFontSelector::Fonts fonts;
    fonts.normal = "My_Font";
    auto* selector = place(fontSelector(
        &reports, &library, [] { return QStringList{}; }, fonts));
    selector->setExpanded(true);
    EXPECT_TRUE(test::waitUntil([&] {
        auto* name = selector->findChild<QLabel*>("fontRowName");
        return name && name->text() == "My_Font";
    })) << "the box shows the family";
    auto picking = selector->pickRowFont(TextStyleFontSelector::Row::Normal);
    auto* picker = qobject_cast<FontPickerDialog*>(nav->currentPage());
    picker->setMode(FontPickerDialog::Mode::Custom);
    EXPECT_EQ(picker->findChild<QLabel*>("fontCustomTitle")->text(), "Shown My_Font");

    const struct {
        CustomFontLibrary::PickResult result;
        const char* toast;
        QStringList fonts;
    } adds[] = {{CustomFontLibrary::PickResult::Cancelled, "No font was chosen", {"My_Font"}},
                {CustomFontLibrary::PickResult::Failed, "Error adding font", {"My_Font"}},
                {CustomFontLibrary::PickResult::Added, "Font added successfully", {"My_Font", "Added_Font"}}};
    for (const auto& a : adds) {
        SCOPED_TRACE(a.toast);
        library.next = a.result;
        QCoro::waitFor(picker->addCustomFont());
        EXPECT_EQ(toastText(visibleToast()), a.toast);
        EXPECT_EQ(picker->localCustomFonts(), a.fonts);
        EXPECT_EQ(selector->customFonts(), a.fonts);
    }

    // Deleting the chosen family takes the preview back to the default font.
    auto deleting = picker->deleteCustomFont("My_Font");
    auto* question = waitForWidget<ChoiceDialog>();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton*>("choice1"), Qt::LeftButton);
    QCoro::waitFor(std::move(deleting));
    EXPECT_EQ(library.deleted, QStringList{"My_Font"});
    EXPECT_EQ(picker->selectedFont(), "Default");
    EXPECT_EQ(toastText(visibleToast()), "Font deleted successfully");
    QTest::mouseClick(picker->findChild<QPushButton*>("fontPickerCancel"), Qt::LeftButton);
    QCoro::waitFor(std::move(picking));
    EXPECT_TRUE(reports.isEmpty()) << "deleting a family leaves the style's choice alone";
}
