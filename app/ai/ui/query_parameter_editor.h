#pragma once

#include "ai/query_parameters.h"
#include "platform/vorel_export.h"

#include <QDialog>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace vorel {

// The dialog of name and value rows behind a parameter field.
class VOREL_EXPORT ParameterEditorDialog : public QDialog {
    Q_OBJECT
public:
    explicit ParameterEditorDialog(const QueryParameters::Pairs& parameters, QWidget* parent = nullptr);

    [[nodiscard]] QueryParameters::Pairs rows() const;
    // What "Confirm" hands back.
    [[nodiscard]] QueryParameters::Pairs result() const { return QueryParameters::normalizeRows(rows()); }
    void addParameter(const QString& name = {}, const QString& value = {});
    void removeParameter(int index);
    [[nodiscard]] int rowCount() const { return int(m_items.size()); }

private:
    struct Item {
        QWidget* row;
        QLineEdit* keyController;
        QLineEdit* valueController;
    };
    QList<Item> m_items;
    QVBoxLayout* m_rows;
};

// A parameter text field ("max_tokens=4096&top_p=0.9") with an edit button that opens the rows.
class VOREL_EXPORT QueryParameterEditor : public QWidget {
    Q_OBJECT
public:
    QueryParameterEditor(const QString& initialValue, std::function<void(const QString&)> onChanged,
                         const QString& labelText, const QString& hintText, const QString& helperText = {},
                         QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const { return m_controller; }
    [[nodiscard]] QToolButton* editButton() const { return m_editButton; }
    // Writes a confirmed map into the field and reports it.
    void apply(const QueryParameters::Pairs& parameters);

public Q_SLOTS:
    void showParameterEditor();

private:
    QLineEdit* m_controller;
    QToolButton* m_editButton;
    std::function<void(const QString&)> m_onChanged;
};

}  // namespace vorel
