#pragma once

// Small pieces the LivePage authoring pages share.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

class QProgressBar;
class QWidget;

namespace vorel {
class PageTitleBar;
}

namespace vorel::livepage_ui {

// Opens a menu of (value, label) entries below `anchor` through the navigator and answers the
// chosen value; empty when the menu was dismissed.
[[nodiscard]] QCoro::Task<QString> chooseFromMenu(QWidget* anchor, QList<QPair<QString, QString>> entries);
// The small indicator that stands in for an app-bar button while its work runs (appended to the
// bar's row, hidden until shown).
[[nodiscard]] QProgressBar* smallProgress(PageTitleBar* bar, const char* name);

}  // namespace vorel::livepage_ui
