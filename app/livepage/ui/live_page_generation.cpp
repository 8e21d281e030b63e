/*
 * Prepares what is sent to the model for a LivePage: the system prompt, the configuration, the
 * messages and the reference pictures. The functions keep no state and each takes its input as
 * arguments, so a caller joins them itself. Pictures go first through convertImages, or its
 * background form, and the resulting data addresses are what requestMessages attaches; whether
 * there are any is what requestConfig needs to know to choose the vision model.
 */
#include "livepage/ui/live_page_generation.h"

#include "ai/api_config.h"
#include "core/error_text.h"
#include "core/future_await.h"
#include "core/picture_bytes.h"
#include "platform/log.h"
#include "prompt/prompt_templates.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace vorel {

QString LivePageGeneration::buildSystemPrompt(const LivePageForm& form, const Json& overrides) {
    // Blank text counts as missing, so a name of only spaces still gets the generator prompt,
    // while a name without any HTML is enough for the modifier prompt.
    const bool modify = !form.htmlCode.trimmed().isEmpty() || !form.name.trimmed().isEmpty();
    const char* key = modify ? "livePageModifierPrompt" : "livePageGeneratorPrompt";
    const auto stored = overrides.is_object() ? overrides.find(key) : overrides.end();
    QString prompt;
    // An override counts only when it is a string; null or another type falls back to the
    // template. An empty string is still an override and gives an empty prompt.
    if (overrides.is_object() && stored != overrides.end() && stored->is_string())
        prompt = toQ(stored->get<std::string>());
    else
        prompt = modify ? PromptTemplates::livePageModifierPrompt() : PromptTemplates::livePageGeneratorPrompt();
    if (modify) prompt.replace(QStringLiteral("{{current_config}}"), dumpCompact(form.currentConfig()));
    return prompt;
}

Json LivePageGeneration::requestConfig(Json config, bool withImages) {
    // Without pictures or a vision model the configuration goes back unchanged, so pictures are
    // then sent with the chat model.
    if (!withImages || !config.is_object() || jsonText(config, "visionModel").isEmpty()) return config;
    config = ApiConfig::withPurposeEndpoint(std::move(config), "visionApiUrl", "visionApiKey");
    config["chatModel"] = config["visionModel"];
    // With no vision spec set, the chat's "apiSpec" stays in force next to the vision model.
    if (!jsonText(config, "visionApiSpec").isEmpty()) config["apiSpec"] = config["visionApiSpec"];
    return config;
}

Json LivePageGeneration::requestMessages(const QString& systemPrompt, const QString& request,
                                         const QStringList& imageUrls) {
    Json user = Json{{"role", "user"}, {"content", toStd(request)}};
    if (!imageUrls.isEmpty()) {
        Json urls = Json::array();
        for (const QString& url : imageUrls) urls.push_back(toStd(url));
        user["imageUrls"] = std::move(urls);
    }
    return Json::array({Json{{"role", "system"}, {"content", toStd(systemPrompt)}}, std::move(user)});
}

// Both sides use the smaller of the two scales, which keeps the proportions: 2048 x 1000 has scale
// 0.5 and becomes 1024 x 500. A picture with both sides at most 1024 is not enlarged. At 4000 x 1
// the short side comes to 0.256, rounds to 0 and is raised to 1.
QSize LivePageGeneration::sentSize(QSize size) {
    if (size.width() <= kMaxImageSide && size.height() <= kMaxImageSide) return size;
    const double scale = std::min(double(kMaxImageSide) / size.width(), double(kMaxImageSide) / size.height());
    // A very thin picture would round a side to nothing and vanish from the request.
    return QSize(int(std::max(1L, std::lround(size.width() * scale))),
                 int(std::max(1L, std::lround(size.height() * scale))));
}

QString LivePageGeneration::processImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(toStd(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString()));
    QByteArray bytes = file.readAll();
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // Decided by the file's ending, not its content. Such a file skips decoding, so neither the
    // size limit nor the JPEG quality applies to it.
    if (dot >= 0 && lower.mid(dot + 1) == QLatin1String("gif"))
        return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64());

    QImage image = PictureBytes::decode(bytes);
    if (image.isNull()) throw std::runtime_error("无法解码图片");
    const QSize target = sentSize(image.size());
    // The target already carries the proportions from sentSize, so the scaling can take both sides
    // as given.
    if (target != image.size()) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) throw std::runtime_error(toStd(QStringLiteral("JPEG: ") + writer.errorString()));
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

// One failing picture does not stop the others. The result can be shorter than the paths, so
// positions in the two lists need not match; a path that does not exist is passed over before any
// reading.
QStringList LivePageGeneration::convertImages(const QStringList& paths) {
    QStringList urls;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) continue;
        try {
            urls << processImage(path);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LivePage - a reference image is left out: ") + errorText(e));
        }
    }
    return urls;
}

// The paths are taken by value and copied again into the work, so the worker does not depend on
// the caller's list while the coroutine is suspended.
QCoro::Task<QStringList> LivePageGeneration::convertImagesInBackground(QStringList paths) {
    auto work = [paths] { return convertImages(paths); };
    co_return co_await awaitFuture(QtConcurrent::run(work));
}

}  // namespace vorel
