#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

namespace vorel {

class TextareaWithFullScreen;

// The full-screen form of an event book's descriptive data: name, author, author link and
// description. Save checks the name (not empty; blanks count) and the link (empty, or beginning
// with "http://", "https://" or "mailto:" in any letter case), hands the four values on and closes
// with a positive result once they are stored. A failed store keeps the form open with its input.
class VOREL_EXPORT EventBookFormPage final : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString nameLabel;
        QString nameHint;
        Json meta = Json::object();  // the starting values (missing ones empty)
        // Stores the book with this meta ({"name", "author", "author_link", "desp"}); whether it was
        // written.
        std::function<QCoro::Task<bool>(Json meta)> store;
    };

    explicit EventBookFormPage(Params params, QWidget* parent = nullptr);

    // Whether the link may be stored: empty, or an http, https or mailto address.
    [[nodiscard]] static bool isAcceptedLink(const QString& link);

    // The Save button's work; true when stored (the page is then closed).
    QCoro::Task<bool> save();

private:
    Params m_params;
    QLineEdit* m_name;
    QLineEdit* m_author;
    QLineEdit* m_link;
    TextareaWithFullScreen* m_desp;
    QPushButton* m_save;
};

}  // namespace vorel
