#pragma once

#include "core/json.h"
#include "core/ui/painted_icon.h"
#include "worldinfo/event_book_exchange.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLayout;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vorel {

// What the event-book screens share: an event's detail lines, the confirmations of the exchange
// procedures, the JSON file pick and their messages.
class EventBookUi final {
public:
    EventBookUi() = delete;

    // An icon in front of a wrapped line of text.
    [[nodiscard]] static QWidget* iconLine(PaintedIcon icon, const QString& text, QWidget* parent);
    // The expanded part of an event's row: its unlock and completion conditions over the book's
    // `events`, and its background picture (a 28-pixel thumbnail) when it has one.
    [[nodiscard]] static QWidget* eventDetails(const Json& event, const Json& events, QWidget* parent);
    // The record's "id" when it is text, else empty.
    [[nodiscard]] static QString idOf(const Json& record);
    // A label over a one-line field, added to `form`.
    static QLineEdit* labelledField(QVBoxLayout* form, const QString& label, const QString& hint, const QString& text,
                                    const char* name, QWidget* parent);
    // "#", the number, a blank and the title.
    [[nodiscard]] static QString eventLabel(const Json& event);
    // A vertically scrolling list with its scroll bar always shown; rows go into `*rows`.
    [[nodiscard]] static QScrollArea* rowList(const QString& name, QWidget* parent, QVBoxLayout** rows);
    // The multi-select mode's bottom bar: the count of ticked rows and a "Delete" button, named
    // after `prefix` ("<prefix>SelectBar", "<prefix>SelectedCount", "<prefix>DeleteSelected").
    struct SelectionBar {
        QWidget* bar;
        QLabel* count;
        QPushButton* remove;
    };
    [[nodiscard]] static SelectionBar selectionBar(const QString& prefix, QWidget* parent);
    // Empties `layout`. Its widgets are hidden at once and deleted later: one of them may be the
    // sender of the signal that led here.
    static void clearLayout(QLayout* layout);
    // A busy indicator centred in its area.
    [[nodiscard]] static QWidget* busyIndicator(QWidget* parent);

    // Asks an exchange procedure's question in a two-button dialog over `context`'s navigator.
    [[nodiscard]] static EventBookConfirm confirmer(QWidget* context);
    // One ".json" file from the open dialog; nullopt when cancelled.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> pickJsonFile(QString title);

    // "无效的事件书ID" / "Invalid event book id" as a warning.
    static void warnInvalidId();
    [[nodiscard]] static QString saveFailedText();
    [[nodiscard]] static QString deleteFailedText();
};

// The search row of a list page: a field with a search icon in front and a close button at its
// end. It opens and closes by growing and shrinking over 200 ms; closing empties the field.
class EventBookSearchBar final : public QWidget {
    Q_OBJECT
public:
    EventBookSearchBar(const QString& hint, const char* name, QWidget* parent);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    void setOpen(bool open);

Q_SIGNALS:
    void queryChanged(const QString& query);
    void closeRequested();

private:
    QLineEdit* m_field;
    QPropertyAnimation* m_animation;
    bool m_open = false;
};

}  // namespace vorel
