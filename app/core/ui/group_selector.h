#pragma once

#include "platform/vorel_export.h"

#include <QMargins>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;

namespace vorel {

// A row of choice chips for picking one group, optionally with a menu of bulk actions. It keeps no
// state of its own: the caller rebuilds it when the selection changes.
class VOREL_EXPORT GroupSelector final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onEnableAll, onDisableAll, onExport, onImport;
    };

    GroupSelector(QSet<QString> groups, QString selected, std::function<void(const QString&)> onSelect,
                  QMargins margin = QMargins(16, 8, 16, 8), Callbacks callbacks = {}, QToolButton* menuButton = nullptr,
                  QWidget* parent = nullptr);

    // The names in display order: the "all" label of the active language first, the rest by UTF-16
    // code units.
    [[nodiscard]] static QStringList sortedGroups(const QSet<QString>& groups);
    // The menu entries for the given callbacks: pairs of value ("enable", …) and label.
    [[nodiscard]] static QList<QPair<QString, QString>> menuEntries(const Callbacks& callbacks);
};

}  // namespace vorel
