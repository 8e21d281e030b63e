/*
 * Turns a model's free-form reply into story lines. Each line of text is trimmed and matched
 * against the narration markers, then against the cast's names; what fits neither is dropped
 * without an error, so an unusable reply gives an empty array. The accepted lines are then written
 * to the thinking log.
 */
#include "story/story_reply_parser.h"

#include "core/l10n.h"
#include "prompt/thinking_log.h"
#include "story/story_data.h"

#include <QDateTime>
#include <QRegularExpression>

namespace vorel {

namespace {

// Both are accepted in either locale, since the reply's language need not follow the
// application's.
const QStringList kNarrationMarkers = {QStringLiteral("[旁白]"), QStringLiteral("[Narration]")};

// The first cast entry named exactly `name`.
const Json* roleNamed(const Json& roles, const QString& name) {
    // Without a cast array all dialogue is dropped, while narration still gets through.
    if (!roles.is_array()) return nullptr;
    for (const Json& role : roles)
        if (role.is_object() && jsonMember(role, "name") && jsonText(role, "name") == name) return &role;
    return nullptr;
}

Json makeTalk(qint64 millis, int position, const char* type, const QString& roleId, const QString& text) {
    // The position keeps ids apart when lines share a millisecond: generated_5_0, generated_5_1.
    return Json{{"id", toStd(QStringLiteral("generated_%1_%2").arg(millis).arg(position))},
                {"type", type},
                {"role_id", toStd(roleId)},
                {"text", toStd(text)}};
}

}  // namespace

Json StoryReplyParser::parseGeneratedTalks(const QString& reply, const Json& roles,
                                           const std::function<qint64()>& clock) {
    // Matches a number standing alone, such as "1." or "2)". "1. Ann: Hi" passes here but fails
    // later, as no role is named "1. Ann".
    static const QRegularExpression itemNumber(QStringLiteral("^\\d+[\\.\\)]\\s*$"));
    const auto now = [&clock] { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); };
    ThinkingLog::log(pickText("开始解析生成的对话内容...", "Start parsing generated talks"));
    ThinkingLog::log(pickText("原始文本长度: ", "Generated text length: ") + QString::number(reply.size()));

    Json talks = Json::array();
    for (const QString& piece : reply.split(QLatin1Char('\n'))) {
        const QString line = piece.trimmed();
        if (line.isEmpty() || itemNumber.match(line).hasMatch()) continue;
        // Counts accepted lines, so skipped ones leave no gap in the numbering.
        const int position = int(talks.size());
        bool narration = false;
        for (const QString& marker : kNarrationMarkers) {
            if (!line.startsWith(marker)) continue;
            narration = true;
            const QString text = line.mid(marker.size()).trimmed();
            if (!text.isEmpty()) talks.push_back(makeTalk(now(), position, "aside", QStringLiteral("narrator"), text));
            break;
        }
        // A marked line ends here even without text, so it is not tried as dialogue.
        if (narration) continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Rejects a missing colon (-1) and a leading one (0). Only the first colon splits: "Ann:
        // Note: go" gives "Ann" and "Note: go".
        if (colon <= 0) continue;
        const QString name = line.left(colon).trimmed();
        const QString text = line.mid(colon + 1).trimmed();
        if (text.isEmpty()) continue;
        const Json* role = roleNamed(roles, name);
        if (!role) continue;
        talks.push_back(makeTalk(now(), position, "dialogue", jsonText(*role, "id"), text));
    }

    const bool zh = isChineseLocale();
    ThinkingLog::log(zh ? QStringLiteral("解析结果：成功解析 %1 句对话").arg(talks.size())
                        : QStringLiteral("Parsing generated talks result: %1").arg(talks.size()));
    for (size_t i = 0; i < talks.size(); ++i) {
        const Json* speaker = StoryData::findRoleIn(roles, jsonText(talks[i], "role_id"));
        // The id "narrator" normally matches no cast entry, which is how narration gets its label.
        const QString name = speaker ? StoryData::roleName(*speaker) : pickText("旁白", "Narration");
        ThinkingLog::log(pickText("解析的对话内容：", "Parsing generated talks content: ") + QString::number(i + 1) +
                         QStringLiteral(". ") + name + QStringLiteral(": ") + jsonText(talks[i], "text"));
    }
    return talks;
}

}  // namespace vorel
