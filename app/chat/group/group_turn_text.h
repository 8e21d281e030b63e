#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QString>
#include <QStringList>

namespace vorel {

// How a group chat reads who is addressed and cleans what a role answers.
class VOREL_EXPORT GroupTurnText final {
public:
    GroupTurnText() = delete;

    // The room roles (`roles`: RoleConfig maps) named by "@Name" in `text`, distinct, in order of
    // first mention. A name ends at whitespace (any Unicode blank, the ideographic space included)
    // or the end of the text, so punctuation glued to a name makes another word; names compare
    // case-sensitively.
    [[nodiscard]] static QStringList findMentionedRoles(const QString& text, const Json& roles);
    // `text` with every bracketed speaker label ("【Anna】: ") removed, with the ASCII colon and
    // the blanks after it. Models often start a reply with the label the history lines carry.
    [[nodiscard]] static QString filterRolePrefix(const QString& text);
};

}  // namespace vorel
