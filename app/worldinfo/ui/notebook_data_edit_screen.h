#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <optional>

class QLineEdit;
class QToolButton;

namespace vorel {

class NotebookStore;
class TextareaWithFullScreen;

// The form of one notebook entry: key, category (typed, or picked from the chat's categories and
// the three suggestions) and value. It only checks and hands back the three texts, trimmed; the
// page that pushed it writes them. Pops with {"key", "category", "value"} on Save, with nothing
// when left by the back control.
class VOREL_EXPORT NotebookDataEditScreen final : public QWidget {
    Q_OBJECT
public:
    // `entry`: {"key", "category", "value"} when editing, nullopt when adding.
    NotebookDataEditScreen(QString title, std::optional<Json> entry, QString chatId, NotebookStore& notebook,
                           QWidget* parent = nullptr);

    [[nodiscard]] const QStringList& availableCategories() const { return m_availableCategories; }
    // The three suggestions and the chat's categories, without repeats, by code units; the
    // suggestions alone (in their own order) when the chat's cannot be read.
    [[nodiscard]] static QStringList categoryChoices(const std::optional<QStringList>& stored);

    // Checks the form and pops it with its texts; false when a check failed.
    bool save();

private:
    QCoro::Task<void> loadAvailableCategories();
    QCoro::Task<void> pickCategory();

    QString m_chatId;
    NotebookStore& m_notebook;
    QStringList m_availableCategories;
    QLineEdit* m_keyField;
    QLineEdit* m_categoryField;
    QToolButton* m_categoryButton;
    TextareaWithFullScreen* m_valueField;
};

}  // namespace vorel
