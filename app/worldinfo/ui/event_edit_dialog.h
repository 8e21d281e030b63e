#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace vorel {

class EventSelectionEditor;
class StatusConditionsEditor;
class TextareaWithFullScreen;
class UrlImagePreview;

// The full-screen form of one event of a book: number, title, scene, process prompt, background
// picture, knowledge book, and the unlock and completion types with their condition editors. Save
// checks the number (an integer) and the title (not empty), refuses a number another event of the
// book has, builds the event with its eleven keys and hands it to the editor page, which puts it
// into the book and stores it; the form closes with true once stored and stays open with its
// input otherwise. Closing it any other way discards the input.
class VOREL_EXPORT EventEditDialog final : public QWidget {
    Q_OBJECT
public:
    struct Params {
        Json events = Json::array();       // the book's working list of events
        std::optional<Json> event;         // the event to change; none for a new one
        QStringList knowledgeBookChoices;  // selected knowledge books that exist
        // Puts the event into the book and stores it; whether it was written.
        std::function<QCoro::Task<bool>(Json event)> save;
    };

    explicit EventEditDialog(Params params, QWidget* parent = nullptr);

    // The number text read as the save reads it: an optional sign and decimal digits, blanks
    // around them ignored, within 64 bits.
    [[nodiscard]] static std::optional<qint64> parseNumber(const QString& text);
    // The event the form holds now, as Save would store it (the number already parsed).
    [[nodiscard]] Json buildEvent(qint64 number) const;
    [[nodiscard]] const QString& selectedUnlockType() const { return m_unlockType; }
    [[nodiscard]] const QString& selectedCompleteType() const { return m_completeType; }

    // The Save button's work; true when stored (the form is then closed).
    QCoro::Task<bool> save();

private:
    void showUnlockCondition();
    void showCompleteCondition();
    QCoro::Task<void> showNumberConflict(Json holder, qint64 number);

    Params m_params;
    std::optional<QString> m_editedId;
    QString m_unlockType;
    QString m_completeType;

    QPushButton* m_saveButton;
    QLineEdit* m_number;
    QLineEdit* m_title;
    TextareaWithFullScreen* m_scene;
    TextareaWithFullScreen* m_process;
    QLineEdit* m_background;
    UrlImagePreview* m_preview;
    QTimer* m_previewDelay;
    QComboBox* m_knowledge;
    QComboBox* m_unlockChoice;
    QStackedWidget* m_unlockStack;
    EventSelectionEditor* m_unlockEvents;
    StatusConditionsEditor* m_unlockStatus;
    TextareaWithFullScreen* m_keywords;
    QComboBox* m_completeChoice;
    QStackedWidget* m_completeStack;
    EventSelectionEditor* m_completeEvents;
    StatusConditionsEditor* m_completeStatus;
    TextareaWithFullScreen* m_completePrompt;
};

}  // namespace vorel
