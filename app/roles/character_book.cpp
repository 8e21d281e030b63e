#include "roles/character_book.h"

#include "core/file_name_utils.h"
#include "core/l10n.h"
#include "worldinfo/vectorization_service.h"

#include <stdexcept>

namespace vorel {

namespace {

std::runtime_error bookError(const char* zh, const char* en) {
    return std::runtime_error(pickText(zh, en).toStdString());
}

}  // namespace

QString CharacterBook::cardName(const Json& data) {
    if (const Json* nested = jsonMember(data, "data"); nested && nested->is_object())
        if (const Json* name = jsonMember(*nested, "name")) return jsonAsText(*name);
    if (const Json* name = jsonMember(data, "name")) return jsonAsText(*name);
    return {};
}

QString CharacterBook::bookName(const Json& book) {
    if (const Json* name = jsonMember(book, "name")) return jsonAsText(*name);
    return pickText("未命名世界书", "Unnamed world book");
}

const Json& CharacterBook::entries(const Json& book) {
    const Json* list = jsonMember(book, "entries");
    if (!list || !list->is_array())
        throw bookError("世界书的 \"entries\" 必须是列表", "The world book's \"entries\" must be a list");
    return *list;
}

QString CharacterBook::knowledgeText(const Json& book, const QString& cardName, const QString& aboutLabel) {
    const QString marker = QString::fromLatin1(VectorizationService::kSeparator);
    QString text;
    for (const Json& entry : entries(book)) {
        if (!entry.is_object()) throw bookError("世界书条目必须是对象", "A world book entry must be an object");
        const auto enabled = entry.find("enabled");
        if (enabled == entry.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
        const Json* keys = jsonMember(entry, "keys");
        if (!keys || !keys->is_array())
            throw bookError("世界书条目的 \"keys\" 必须是列表", "A world book entry's \"keys\" must be a list");
        const Json* content = jsonMember(entry, "content");
        if (!content || !content->is_string())
            throw bookError("世界书条目的 \"content\" 必须是文本", "A world book entry's \"content\" must be text");
        QStringList keyTexts;
        for (const Json& key : *keys) keyTexts << jsonAsText(key);
        text += aboutLabel + keyTexts.join(QLatin1Char('|')) + QLatin1Char('\n');
        text += toQ(content->get<std::string>()).replace(QStringLiteral("{{char}}"), cardName) + QLatin1Char('\n');
        text += QLatin1Char('\n') + marker + QLatin1Char('\n') + QLatin1Char('\n');
    }
    return text;
}

QString CharacterBook::fileName(const QString& cardName, const QString& bookName, qint64 millis) {
    return FileNameUtils::boundedFileName(FileNameUtils::sanitizeFileName(cardName) + QLatin1Char('-') +
                                          FileNameUtils::sanitizeFileName(bookName) + QLatin1Char('-') +
                                          QString::number(millis) + QStringLiteral(".txt"));
}

}  // namespace vorel
