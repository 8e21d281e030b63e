/*
 * Turns one utterance of float samples into text. recognizeSpeech writes the samples to a WAV
 * file, and upload posts that file as a multipart form and takes "text" from the JSON answer.
 * upload reports each failure by throwing; recognizeSpeech catches it, removes the file and throws
 * a single VoiceError with a common prefix.
 */
#include "voice/voice_recognition_service.h"

#include "ai/api_config.h"
#include "ai/http_client.h"
#include "core/error_text.h"
#include "core/l10n.h"
#include "platform/log.h"
#include "storage/path_utils.h"
#include "voice/audio_utils.h"
#include "voice/voice_error.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>

namespace vorel {
namespace {

// "language=zh&temperature=0" as form fields: no decoding, no typing; "a=b=c" gives a = b.
QList<std::pair<QString, QString>> extraFields(const QString& params) {
    QList<std::pair<QString, QString>> fields;
    if (params.isEmpty()) return fields;
    for (const QString& piece : params.split(QLatin1Char('&'))) {
        if (!piece.contains(QLatin1Char('='))) continue;
        const QStringList parts = piece.split(QLatin1Char('='));
        // A repeated name keeps its first position but takes the last value: "a=1&b=2&a=3" gives
        // a=3, b=2.
        bool replaced = false;
        for (auto& field : fields)
            if (field.first == parts[0]) {
                field.second = parts[1];
                replaced = true;
            }
        if (!replaced) fields.append({parts[0], parts[1]});
    }
    return fields;
}

QHttpPart textPart(const QString& name, const QString& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(value.toUtf8());
    return part;
}

}  // namespace

VoiceRecognitionService::VoiceRecognitionService() : m_nam(std::make_unique<QNetworkAccessManager>()) {}

VoiceRecognitionService::~VoiceRecognitionService() = default;

// Only silences the signal: an upload already under way goes on, and its awaiting caller still
// gets the text.
void VoiceRecognitionService::dispose() { m_disposed = true; }

// Empty input is rejected before the try block, so its message reaches the caller without the
// prefix that later failures get.
QCoro::Task<QString> VoiceRecognitionService::recognizeSpeech(std::vector<float> samples, Json apiConfig) {
    if (samples.empty()) throw VoiceError(pickText("语音数据为空", "No voice was recorded"));
    QString failure;
    QString wavPath;
    try {
        const QByteArray wav = AudioUtils::float32ToWav(AudioUtils::analyzeSamples(samples));
        // Each utterance gets its own file in the private temporary folder, removed after the upload.
        QTemporaryFile file(PathUtils::cachePath() + QStringLiteral("/utterance_XXXXXX.wav"));
        // The file is removed by hand through wavPath, on success as well as on failure.
        file.setAutoRemove(false);
        if (file.open()) {
            wavPath = file.fileName();
            file.write(wav);
            file.close();
        }
        // Catches both a file that never opened, which leaves the path empty, and one that
        // received no data. The size is read after close(), when buffered data has been flushed.
        if (wavPath.isEmpty() || QFileInfo(wavPath).size() == 0)
            throw VoiceError(pickText("WAV文件创建失败或为空", "The WAV file could not be written, or it is empty"));
        auto uploading = upload(wavPath, apiConfig);
        const QString text = co_await std::move(uploading);
        // Removed before the signal, so the recording is gone by the time listeners run.
        QFile::remove(wavPath);
        if (!m_disposed) emit textRecognized(text);
        co_return text;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!wavPath.isEmpty()) QFile::remove(wavPath);
    throw VoiceError(QStringLiteral("语音识别出错: ") + failure);
}

// Address and model each have a fallback: the general API address, and "whisper-1".
QCoro::Task<QString> VoiceRecognitionService::upload(QString wavPath, Json apiConfig) {
    QString base = jsonText(apiConfig, "asrApiUrl");
    if (base.isEmpty()) base = jsonText(apiConfig, "apiBaseUrl");
    const QString key = ApiConfig::purposeKey(apiConfig, "asrApiUrl", "asrApiKey");
    QString model = jsonText(apiConfig, "asrModel");
    if (model.isEmpty()) model = QStringLiteral("whisper-1");

    // The form's parts in order: file, model, then the extra fields (one named file or model
    // replaces that part).
    QList<std::pair<QString, QString>> fields{{QStringLiteral("file"), QString()}, {QStringLiteral("model"), model}};
    for (const auto& [name, value] : extraFields(jsonText(apiConfig, "asrModelParams"))) {
        // An extra field with a known name overwrites it in place, so "model=abc" changes the
        // model without sending the field twice.
        bool replaced = false;
        for (auto& field : fields)
            if (field.first == name) {
                field.second = value;
                replaced = true;
            }
        if (!replaced) fields.append({name, value});
    }

    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Parented to the form because the body is read from the file during the upload; deleting the
    // form also deletes the file object.
    auto* file = new QFile(wavPath, multi);
    if (!file->open(QIODevice::ReadOnly)) {
        delete multi;
        throw VoiceError(pickText("WAV文件创建失败或为空", "The WAV file could not be written, or it is empty"));
    }
    for (const auto& [name, value] : fields) {
        // The null value marks the untouched file slot; a "file" given in the extra fields is sent
        // as plain text instead.
        if (name == QLatin1String("file") && value.isNull()) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"file\"; filename=\"audio.wav\""));
            part.setBodyDevice(file);
            multi->append(part);
            continue;
        }
        multi->append(textPart(name, value));
    }

    QNetworkRequest request(QUrl(base + QStringLiteral("/audio/transcriptions")));
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // Limits the time without any data moving, not the length of the whole request.
    request.setTransferTimeout(kTimeoutMs);
    // The reply becomes the form's owner, so the form and its open file last until the reply is
    // deleted.
    QNetworkReply* reply = m_nam->post(request, multi);
    multi->setParent(reply);
    // The reply may be destroyed while this waits, for example together with its network manager;
    // the guard is then null and must be checked before the reply is touched.
    QPointer<QNetworkReply> guard(reply);
    co_await qCoro(reply).waitForFinished();
    if (!guard) throw VoiceError(QStringLiteral("request cancelled"));
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // Status 0 means no HTTP answer arrived, as after a failed connection or a timeout, so the
    // network error is the only explanation there is.
    if (status == 0) throw VoiceError(HttpClient::redactSecrets(reply->errorString()));
    if (status != 200)
        throw VoiceError(QStringLiteral("语音识别失败: ") + QString::number(status) + QStringLiteral(" - ") +
                         HttpClient::redactSecrets(QString::fromUtf8(body)));
    // An answer that is not a JSON object with a string "text" is a failure, but an empty string
    // passes and is returned as it is.
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object() || !(*parsed).contains("text") || !(*parsed)["text"].is_string())
        throw VoiceError(pickText("识别结果缺少文本", "The recognition answer has no text"));
    co_return toQ((*parsed)["text"].get<std::string>());
}

}  // namespace vorel
