#pragma once

// Small pieces the LivePage authoring pages share.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

class QLayout;
class QWidget;

namespace vorel::livepage_ui {

// Opens a menu of (value, label) entries below `anchor` through the navigator and answers the
// chosen value; empty when the menu was dismissed.
[[nodiscard]] QCoro::Task<QString> chooseFromMenu(QWidget* anchor, QList<QPair<QString, QString>> entries);
// Takes every item out of the layout; its widgets are hidden at once and deleted later.
void clearLayout(QLayout* layout);
// An indeterminate progress bar centred in its own area.
[[nodiscard]] QWidget* busyArea(QWidget* parent);

}  // namespace vorel::livepage_ui
