#pragma once

#include "platform/vorel_export.h"

#include <QString>
#include <QWidget>

class QLineEdit;

namespace vorel {

class TextareaWithFullScreen;

// The full-screen form that creates or edits a knowledge book: its title, group and text. Save
// refuses an empty title, then an empty text (spaces pass), and pops with {"title", "group",
// "content"} exactly as typed; the close button pops with nothing.
class VOREL_EXPORT KnowledgeBookEditScreen final : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString screenTitle;
        QString titleLabel;
        QString titleHint;
        QString contentLabel;
        QString title;  // the values the fields start with
        QString group;
        QString content;
    };

    explicit KnowledgeBookEditScreen(Texts texts, QWidget* parent = nullptr);

    bool save();

private:
    QLineEdit* m_title;
    QLineEdit* m_group;
    TextareaWithFullScreen* m_content;
};

}  // namespace vorel
