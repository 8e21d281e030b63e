#pragma once

#include "platform/vorel_export.h"

#include <QString>

namespace vorel {

// Removes the "<details>" blocks that carry the imitated-reasoning marker "<fakecot>" (any letter
// case, optional blanks and slash). Other details blocks, written for the user, stay. Blocks are not
// balanced: one ends at the first closing tag after it opens.
VOREL_EXPORT QString filterCotDetails(const QString& text);

}  // namespace vorel
