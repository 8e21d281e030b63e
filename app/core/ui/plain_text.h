#pragma once

#include "platform/vorel_export.h"

#include <QString>

class QLabel;
class QWidget;

namespace vorel {

// Text the application did not write itself (names and texts of records, cards, servers, pages and
// models) is shown as it stands. A label left to guess the format would read such text as markup,
// and the rich-text engine loads an <img> it names from the file system; a label made or set here
// never interprets its text.
VOREL_EXPORT QLabel* plainLabel(const QString& text, QWidget* parent);
// Marks an existing label as showing plain text (from now on, for every later setText) and shows `text`.
VOREL_EXPORT void setPlainText(QLabel* label, const QString& text);
// A tooltip that shows `text` as it stands: tooltips also guess the format (text that looks like
// markup comes back escaped, any other as it is).
VOREL_EXPORT QString plainToolTip(const QString& text);
// `text` escaped for rich text the application writes around it.
VOREL_EXPORT QString escapedForRichText(const QString& text);

}  // namespace vorel
