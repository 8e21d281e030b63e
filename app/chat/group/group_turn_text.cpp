/*
 * Scans group chat text with two regular expressions, each built on first use and kept for later
 * calls.
 */
#include "chat/group/group_turn_text.h"

#include <QRegularExpression>

namespace vorel {

QStringList GroupTurnText::findMentionedRoles(const QString& text, const Json& roles) {
    // Nothing need precede the @, and the name runs greedily: "hi@Anna" yields "Anna", while
    // "@Anna@Bob" yields the single name "Anna@Bob".
    static const QRegularExpression mention(QStringLiteral(R"(@(\S+)(?:\s|\z))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList found;
    if (!roles.is_array()) return found;
    auto it = mention.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (name.isEmpty() || found.contains(name)) continue;
        for (const Json& role : roles) {
            if (role.is_object() && jsonMember(role, "name") && jsonText(role, "name") == name) {
                found << name;
                break;
            }
        }
    }
    return found;
}

QString GroupTurnText::filterRolePrefix(const QString& text) {
    // The lazy match ends at the nearest 】, so text between two labels survives: "【A】: hi 【B】 x"
    // becomes "hi x".
    static const QRegularExpression prefix(QStringLiteral(R"(【.+?】:?\s*)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.remove(prefix);
    return out;
}

}  // namespace vorel
