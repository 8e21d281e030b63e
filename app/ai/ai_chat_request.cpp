/*
 * Turns a protocol value into its short name, which the debug text reuses behind a prefix.
 */
#include "ai/ai_chat_request.h"

namespace vorel {

QString aiApiSpecName(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai:
        return QStringLiteral("openai");
    case AIApiSpec::gemini:
        return QStringLiteral("gemini");
    case AIApiSpec::claude:
        return QStringLiteral("claude");
    // Leaves the switch for the final return, so every path yields a name.
    case AIApiSpec::coze:
        break;
    }
    return QStringLiteral("coze");
}

QString aiApiSpecDebugText(AIApiSpec spec) { return QStringLiteral("AIApiSpec.") + aiApiSpecName(spec); }

}  // namespace vorel
