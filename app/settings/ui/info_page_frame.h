#pragma once

#include "platform/vorel_export.h"

#include <QString>

class QWidget;

namespace vorel {

// Lays out an informational page (about, acknowledgements): the animated gradient behind the
// whole page, a transparent title bar with white icons over a shade that fades from black, and
// `body` below it.
VOREL_EXPORT void layOutInfoPage(QWidget* page, const QString& title, const char* backName, QWidget* body);

}  // namespace vorel
