#pragma once

#include <QString>

namespace vorel {

// Puts a model's reasoning between "<think>" and "</think>" in the answer text, so the thinking
// filters, the views and the stored message treat it as thinking and not as the answer. Feed the
// pieces in order; close() ends a reasoning run the answer never followed.
class ThinkWrapper {
public:
    [[nodiscard]] QString thinking(const QString& text) {
        if (text.isEmpty()) return {};
        if (m_open) return text;
        m_open = true;
        return QStringLiteral("<think>") + text;
    }
    [[nodiscard]] QString answer(const QString& text) {
        if (!m_open || text.isEmpty()) return text;
        m_open = false;
        return QStringLiteral("</think>") + text;
    }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] QString close() {
        if (!m_open) return {};
        m_open = false;
        return QStringLiteral("</think>");
    }

private:
    bool m_open = false;
};

}  // namespace vorel
