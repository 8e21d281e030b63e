#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vorel {

// An avatar picture made by the image model of an API configuration: one image is generated, the
// answer's picture is fetched (or decoded, when the service sends it inline), checked to be a
// picture and written into the private temporary folder for the crop step.
class VOREL_EXPORT AvatarGenerator final {
public:
    AvatarGenerator() = delete;

    // The image sizes offered: square and 4:7.
    static constexpr const char* kSquare = "1024x1024";
    static constexpr const char* kPortrait = "1024x1792";

    // Whether the configuration names an image model (the editor offers Generate only then).
    [[nodiscard]] static bool hasImageModel(const Json& config);
    // The key sent: `imageApiKey`, else `apiKey`, else empty.
    [[nodiscard]] static QString imageKey(const Json& config);
    // Whether a failure's text says the service refused the key.
    [[nodiscard]] static bool isInvalidToken(const QString& errorText);

    // The generated picture's path ("generated_avatar_<ms>.jpg" in the temporary folder). Throws
    // with the message for the user: no image model, no key, no picture in the answer, a picture
    // that cannot be fetched or decoded, or the service's failure.
    [[nodiscard]] static QCoro::Task<QString> generate(Json config, QString prompt, QString size);
};

}  // namespace vorel
