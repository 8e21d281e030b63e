#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Qt's own texts (the file dialogs' "Look in" and "File name", the standard buttons, the context
// menus of text fields) in the interface language: Qt's Chinese translations are installed while
// the interface is Chinese and removed otherwise. Qt's texts are English without them.
class VOREL_EXPORT QtTranslations {
public:
    QtTranslations() = delete;

    // Installs Qt's translations for `languageCode` ("zh"), or removes them for any other code.
    // Answers whether translations for it are installed now.
    static bool follow(const QString& languageCode);
    // The language whose Qt translations are installed, empty for none.
    [[nodiscard]] static QString installed();
};

}  // namespace vorel
