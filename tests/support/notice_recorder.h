#pragma once

#include "core/notice_host.h"

#include <QString>
#include <vector>

namespace vorel::test {

// A notice host that keeps what it was told, in order.
class NoticeRecorder final : public NoticeHost {
public:
    struct Told {
        Notice kind;
        QString text;
    };

    void notify(Notice kind, const QString& text) override { told.push_back({kind, text}); }

    // The notice told last as "kind:text" ("info:Saved"), "" when nothing was.
    [[nodiscard]] QString last() const {
        if (told.empty()) return {};
        const Notice kind = told.back().kind;
        const char* name = kind == Notice::info ? "info" : kind == Notice::warning ? "warning" : "error";
        return QString::fromLatin1(name) + u':' + told.back().text;
    }

    std::vector<Told> told;
};

}  // namespace vorel::test
