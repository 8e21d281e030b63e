#pragma once

#include "platform/vorel_export.h"

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QLabel;

namespace vorel {

// The model picker: the whole list with a search box for lists longer than ten names, a copy
// button per name, and selection by a click.
class VOREL_EXPORT ModelPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModelPickerDialog(QStringList models, QWidget* parent = nullptr);

    [[nodiscard]] QString chosen() const { return m_chosen; }
    // Null when the list holds ten names or fewer.
    [[nodiscard]] QLineEdit* searchBox() const { return m_search; }
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QLabel* emptyNote() const { return m_empty; }
    // Names that contain `search`, letter case ignored, in list order.
    [[nodiscard]] static QStringList filter(const QStringList& models, const QString& search);

private:
    void refresh();

    QStringList m_models;
    QString m_chosen;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

}  // namespace vorel
