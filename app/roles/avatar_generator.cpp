/*
 * Turns a prompt into a picture file through one call to an images service. `generate` checks the
 * model and the key before it sends a request, then takes the picture from the first entry of the
 * answer: an address goes through `fetchPicture`, inline base64 is decoded on the spot. Both ways
 * end in the same byte array, which has to decode as a picture before it is written to a temporary
 * file.
 */
#include "roles/avatar_generator.h"

#include "ai/api_config.h"
#include "ai/openai_client.h"
#include "ai/openai_client_factory.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/outside_fetcher.h"
#include "core/picture_bytes.h"
#include "roles/role_assists.h"

#include <QCoro/QCoroFuture>
#include <QImage>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

std::runtime_error failure(const char* zh, const char* en) { return std::runtime_error(toStd(pickText(zh, en))); }

// The picture an address in the answer names. The images service chose it, so it may be local only
// when it is on the configured endpoint itself.
QCoro::Task<QByteArray> fetchPicture(QUrl url, QUrl endpoint) {
    OutsideFetcher::Request request;
    request.url = url;
    request.maxBytes = OutsideFetcher::kImageCap;
    request.trustedOrigins = {endpoint};
    OutsideFetcher fetcher;
    const OutsideFetcher::Response response = co_await fetcher.fetch(request);
    // An error status still arrives as a response with a body, so without this test an error page
    // would go on as picture bytes.
    if (!response.ok())
        throw std::runtime_error(toStd(pickText("下载图片失败: ", "Downloading the picture failed: ") + QStringLiteral("HTTP ") +
                                       QString::number(response.status)));
    co_return response.body;
}

}  // namespace

// `generate` asks this first, so its later `config["imageModel"]` finds an existing member.
bool AvatarGenerator::hasImageModel(const Json& config) {
    return config.is_object() && !config.empty() && !jsonString(config, "imageModel").isEmpty();
}

QString AvatarGenerator::imageKey(const Json& config) {
    return ApiConfig::purposeKey(config, "imageApiUrl", "imageApiKey");
}

bool AvatarGenerator::isInvalidToken(const QString& errorText) {
    return errorText.toLower().contains(QLatin1String("invalid token"));
}

QCoro::Task<QString> AvatarGenerator::generate(Json config, QString prompt, QString size) {
    if (!hasImageModel(config)) throw failure("未找到有效的图像模型配置", "No image model is configured");
    const QString key = imageKey(config);
    if (key.isEmpty())
        throw failure("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set an API key first");
    // The client is built from a copy whose `apiKey` is the key chosen above, so a separate image
    // key takes the place of the general one.
    Json copy = config;
    copy["apiKey"] = toStd(key);
    const std::shared_ptr<OpenAIClient> client = OpenAIClientFactory::createImageClient(copy);
    const Json body{{"prompt", toStd(prompt)}, {"model", config["imageModel"]}, {"n", 1}, {"size", toStd(size)}};
    const Json answer = co_await client->createImage(body);

    const Json* data = jsonMember(answer, "data");
    // When `data` is missing, not a list or empty, `first` stays null and both texts stay empty,
    // which leads to the last branch below.
    const Json* first = data && data->is_array() && !data->empty() ? &(*data)[0] : nullptr;
    const QString url = first ? jsonString(*first, "url") : QString();
    const QString inline64 = first ? jsonString(*first, "b64_json") : QString();
    QByteArray bytes;
    // The address wins when an entry carries both forms.
    if (!url.isEmpty()) {
        bytes = co_await fetchPicture(QUrl(url), QUrl(client->baseUrl()));
    } else if (!inline64.isEmpty()) {
        // Some services (and newer image models) answer with the picture itself.
        const auto decoded =
            QByteArray::fromBase64Encoding(inline64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The abort option makes a stray character fail the decoding; by default Qt skips it and
        // would pass on altered bytes.
        if (!decoded) throw failure("生成头像失败：图像数据无效", "Generating the image failed: the picture data is not valid");
        bytes = *decoded;
    } else {
        throw failure("生成头像失败：未返回有效的图像URL", "Generating the image failed: no valid picture address came back");
    }
    // Decoding runs on a worker and only answers yes or no: the bytes written afterwards are the
    // received ones, not a new encoding.
    QFuture<bool> decoding = QtConcurrent::run([bytes] { return !PictureBytes::decode(bytes).isNull(); });
    if (!co_await awaitFuture(decoding))
        throw failure("生成头像失败：返回的内容不是图片", "Generating the image failed: the answer is not a picture");
    co_return RoleAssists::writeTemporaryPicture(QStringLiteral("generated_avatar_"), bytes);
}

}  // namespace vorel
