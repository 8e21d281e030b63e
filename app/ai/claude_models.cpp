/*
 * Maps a configured model name to the id to send, by a linear search through a fixed table.
 */
#include "ai/claude_models.h"

#include <array>
#include <utility>

namespace vorel {

QString ClaudeModels::getModel(const QString& name) {
    // Keys must be in lower case, because the name is lowered before it is compared.
    static constexpr std::array<std::pair<const char*, const char*>, 11> kTable{{
        {"claude-3-opus", "claude-3-opus-20240229"},
        {"claude-3-opus-20240229", "claude-3-opus-20240229"},
        {"claude-3-sonnet", "claude-3-sonnet-20240229"},
        {"claude-3-sonnet-20240229", "claude-3-sonnet-20240229"},
        {"claude-3-haiku", "claude-3-haiku-20240307"},
        {"claude-3-haiku-20240307", "claude-3-haiku-20240307"},
        {"claude-3.5-sonnet", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20240620", "claude-3-5-sonnet-20240620"},
        {"claude-3.5-sonnet-20241022", "claude-3-5-sonnet-20241022"},
        {"claude-3.5-sonnet-latest", "claude-3-5-sonnet-latest"},
        {"claude-3-opus-latest", "claude-3-opus-latest"},
    }};
    const QString lower = name.toLower();
    for (const auto& [from, to] : kTable)
        if (lower == QLatin1String(from)) return QString::fromLatin1(to);
    // An unknown name keeps its own spelling: "My-Model" stays "My-Model", while "Claude-3-Haiku"
    // has become "claude-3-haiku-20240307" above.
    return name;
}

}  // namespace vorel
