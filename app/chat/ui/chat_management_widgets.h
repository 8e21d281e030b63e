#pragma once

#include "core/json.h"

#include <QString>
#include <functional>

class QIcon;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vorel {

class ToggleSwitch;

// The pieces every tab of the chat management page is built from, so the tabs look alike.
namespace chat_management {

// A tab's scrolling column: the scroll area (the tab's widget) and the layout rows go into.
struct TabColumn {
    QScrollArea* scroll = nullptr;
    QVBoxLayout* column = nullptr;
};
[[nodiscard]] TabColumn makeTabColumn(QWidget* tab, const char* name);

// A title with an optional smaller line under it and a switch at the end.
struct SwitchRow {
    QWidget* row = nullptr;
    ToggleSwitch* toggle = nullptr;
    QLabel* subtitle = nullptr;
};
[[nodiscard]] SwitchRow addSwitchRow(QVBoxLayout* column, const QString& title, const QString& subtitle,
                                     const char* name);
// The widest a picker chip's name is drawn (a longer name ends with an ellipsis), so that a chip
// of a long role name fits a phone-wide window; the new-conversation dialog's chips too.
inline constexpr int kChipTextWidth = 220;
// A picker chip's round avatar (nothing when the picture cannot be read); the new-conversation
// dialog's chips use it too.
[[nodiscard]] QIcon chipAvatar(const Json& record);
[[nodiscard]] QLabel* heading(const QString& text, QWidget* parent, bool bold = true, int pixelSize = 0);
// A small line in the theme's secondary text colour.
[[nodiscard]] QLabel* note(const QString& text, QWidget* parent, const char* name = nullptr);
[[nodiscard]] QWidget* divider(QWidget* parent);

// The value texts of the sliders: truncated toward zero, as the value is shown everywhere.
[[nodiscard]] QString percentOf(double fraction);
[[nodiscard]] QString wholePercent(double percent);
// The line under a display ratio slider: how much of the screen the chat takes at `percent`.
[[nodiscard]] QString displayRatioNote(double percent);

}  // namespace chat_management
}  // namespace vorel
