#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QPushButton;

namespace vorel {

// The list of conversations stored in the cloud, one check box each; "Import" is enabled while at
// least one is chosen. Entries are {id, title, exists, record}.
class VOREL_EXPORT CloudImportDialog final : public QDialog {
    Q_OBJECT
public:
    explicit CloudImportDialog(const Json& entries, QWidget* parent = nullptr);

    [[nodiscard]] const QSet<QString>& selection() const { return m_selection; }
    [[nodiscard]] QList<QCheckBox*> checkBoxes() const { return m_boxes; }
    [[nodiscard]] QPushButton* importButton() const { return m_import; }

private:
    QSet<QString> m_selection;
    QList<QCheckBox*> m_boxes;
    QPushButton* m_import;
};

}  // namespace vorel
