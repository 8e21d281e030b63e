#pragma once

#include "core/json.h"
#include "livepage/live_page_form.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace vorel {

// How the LivePage editor asks the model for a page: the system prompt chosen by the form, the
// request configuration (its vision model when pictures go along), the two messages, and the
// pictures as inline data addresses.
class VOREL_EXPORT LivePageGeneration final {
public:
    LivePageGeneration() = delete;

    // Longest side of a picture that is sent re-encoded.
    static constexpr int kMaxImageSide = 1024;
    static constexpr int kJpegQuality = 85;

    // The modifier prompt (the user's override, else the template) with every "{{current_config}}"
    // replaced by the form's current configuration, once the form has a name or HTML code; before
    // that the generator prompt as it stands. No other placeholder is touched.
    [[nodiscard]] static QString buildSystemPrompt(const LivePageForm& form, const Json& overrides);
    // A copy of the configuration; with converted pictures and a vision model, the vision model
    // and its address, key and spec (each only when set) in place of the chat ones.
    [[nodiscard]] static Json requestConfig(Json config, bool withImages);
    // The system message and the user's request, with "imageUrls" only when there are pictures.
    [[nodiscard]] static Json requestMessages(const QString& systemPrompt, const QString& request,
                                              const QStringList& imageUrls);

    // One picture as a data address: a ".gif" file (any letter case) byte for byte; anything else
    // decoded, shrunk to kMaxImageSide on its longer side (each side at least 1) and encoded as
    // JPEG. Throws std::runtime_error when the file cannot be read or decoded.
    [[nodiscard]] static QString processImage(const QString& path);
    // Every existing file of `paths` in order; a missing or broken one is logged and left out.
    [[nodiscard]] static QStringList convertImages(const QStringList& paths);
    // The same on a worker thread.
    [[nodiscard]] static QCoro::Task<QStringList> convertImagesInBackground(QStringList paths);
    // The size a picture of this size is sent at.
    [[nodiscard]] static QSize sentSize(QSize size);
};

}  // namespace vorel
