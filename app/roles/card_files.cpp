/*
 * Reads character cards from JSON and PNG files, prepares picture bytes and writes exports. Both
 * card readers start with `readCapped` and stop at the first failure, which travels as a code in
 * `Read` until `failureText` gives it words. The picture and write functions stand apart from that
 * scheme: one reports through an error pointer, the other throws.
 */
#include "roles/card_files.h"

#include "core/l10n.h"
#include "roles/png_processor.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <stdexcept>

namespace vorel {

namespace {

// Reads a whole file unless it is larger than the card cap; the size is checked before a byte is read.
CardFiles::Read readCapped(const QString& path, QByteArray& bytes) {
    CardFiles::Read read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.failure = CardFiles::Failure::Unreadable;
        // The message is taken here because `file` ends with this function.
        read.detail = file.errorString();
        return read;
    }
    if (file.size() > PngProcessor::kMaxCardFileBytes) {
        read.failure = CardFiles::Failure::TooLarge;
        return read;
    }
    // Asking for one byte beyond the cap shows a file that grew after the size test: exactly the
    // cap is accepted, one byte more is TooLarge.
    bytes = file.read(PngProcessor::kMaxCardFileBytes + 1);
    if (bytes.size() > PngProcessor::kMaxCardFileBytes) read.failure = CardFiles::Failure::TooLarge;
    return read;
}

}  // namespace

CardFiles::Read CardFiles::parseJsonCard(const QByteArray& text) {
    Read read;
    // The nesting is tested on the raw text, before the parser builds a tree from it.
    if (!jsonNestingWithin(text.constBegin(), text.constEnd())) {
        read.failure = Failure::TooDeep;
        return read;
    }
    // Valid JSON is not enough: `[1]` parses but ends as NotObject, with `card` left unset.
    auto card = parseJson(text);
    if (!card)
        read.failure = Failure::NotJson;
    else if (!card->is_object())
        read.failure = Failure::NotObject;
    else
        read.card = std::move(*card);
    return read;
}

CardFiles::Read CardFiles::readJsonCard(const QString& path) {
    QByteArray bytes;
    Read read = readCapped(path, bytes);
    if (read.failure != Failure::None) return read;
    return parseJsonCard(bytes);
}

CardFiles::Read CardFiles::readPngCard(const QString& path) {
    QByteArray bytes;
    Read read = readCapped(path, bytes);
    if (read.failure != Failure::None) return read;
    // The picture is tested before the search, so a damaged file is reported as NotPng even if it
    // holds no card either.
    if (!PngProcessor::decodesAsPng(bytes)) {
        read.failure = Failure::NotPng;
        return read;
    }
    auto found = PngProcessor::findCard(bytes);
    if (!found) {
        read.failure = Failure::NoCard;
        return read;
    }
    read.card = std::move(found->card);
    read.loadedAsV2 = found->loadedAsV2;
    return read;
}

// Without `reencode` the bytes go back unexamined, whatever their format. `error` is written only
// on failure, so the caller should pass it in empty.
QByteArray CardFiles::pictureAsPng(const QString& path, bool reencode, const QString& undecodable, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (!reencode) return bytes;
    const QImage image = PictureBytes::decode(bytes);
    QByteArray png;
    // The buffer writes straight into `png`, which is declared first so that it outlives `out`.
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (image.isNull() || !QImageWriter(&out, "png").write(image)) {
        if (error) *error = undecodable;
        return {};
    }
    return png;
}

void CardFiles::writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that replaces the target only at `commit`; a short
    // write skips that step and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

QString CardFiles::failureText(Failure failure, const QString& detail) {
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::TooLarge:
        return pickText("角色卡文件过大", "Card file is too large");
    case Failure::Unreadable:
        return detail;
    case Failure::NotJson:
        return pickText("角色卡不是有效的JSON", "The card is not valid JSON");
    case Failure::TooDeep:
        return pickText("角色卡的JSON嵌套过深", "The card's JSON is nested too deeply");
    case Failure::NotObject:
        return pickText("角色卡必须是JSON对象", "The card must be a JSON object");
    case Failure::NotPng:
        return pickText("无法解码PNG图片", "Failed to decode PNG file");
    case Failure::NoCard:
        return pickText("未找到角色数据", "No role data found");
    }
    return {};
}

}  // namespace vorel
