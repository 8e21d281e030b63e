#pragma once

#include "platform/vorel_export.h"

#include <QStringList>
#include <QWidget>
#include <optional>

class QLineEdit;
class QToolButton;

namespace vorel {

// A model name field. With a list of names at hand (the fetched list, else the chosen preset's)
// it offers a picker; typing always stays possible.
class VOREL_EXPORT ModelTextField : public QWidget {
    Q_OBJECT
public:
    ModelTextField(const QString& labelText, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const { return m_edit; }
    [[nodiscard]] QToolButton* dropdown() const { return m_dropdown; }
    void setLists(const std::optional<QStringList>& fetchedModels, const std::optional<QStringList>& providerModels);
    // The list the picker shows: the fetched names when there are any, else the preset's.
    [[nodiscard]] static std::optional<QStringList> modelList(const std::optional<QStringList>& fetched,
                                                              const std::optional<QStringList>& provider);

public Q_SLOTS:
    void openPicker();

private:
    QLineEdit* m_edit;
    QToolButton* m_dropdown;
    std::optional<QStringList> m_list;
};

}  // namespace vorel
