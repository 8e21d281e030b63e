/*
 * Writes a page form to a JSON file, copies such a file to another folder, and reads one back into
 * a page. Import runs from the size check through parsing, the object and key checks and the type
 * of each value to the slug rule, and any step may end it with a LivePageImportError whose kind
 * tells the cases apart. Export and copy report failure with a plain std::runtime_error.
 */
#include "livepage/live_page_exchange.h"

#include "core/file_name_utils.h"
#include "livepage/live_page_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorel {

namespace {

using Kind = LivePageImportError::Kind;

[[noreturn]] void importedWrongType(const char* key, const char* expected) {
    throw LivePageImportError(Kind::failed, QStringLiteral("type error: \"%1\" is not %2")
                                                .arg(QLatin1String(key), QLatin1String(expected)));
}

QString importedText(const Json& file, const char* key) {
    // at() throws an exception of its own for an absent key, so readImport() checks the required
    // keys before calling this.
    const Json& value = file.at(key);
    if (!value.is_string()) importedWrongType(key, "a text");
    return toQ(value.get<std::string>());
}

std::optional<QString> importedOptionalText(const Json& file, const char* key) {
    const auto it = file.find(key);
    if (it == file.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) importedWrongType(key, "a text or null");
    return toQ(it->get<std::string>());
}

// A data text written as any JSON value: a string as it is, anything else in its compact text.
std::optional<QString> importedDataText(const Json& file, const char* key) {
    // Missing and null both give none, so a JSON null never becomes the text "null"; an object
    // such as {"a": 1} is kept as {"a":1}.
    const auto it = file.find(key);
    if (it == file.end() || it->is_null()) return std::nullopt;
    return jsonAsText(*it);
}

}  // namespace

LivePageImportError::LivePageImportError(Kind kind, const QString& cause)
    : std::runtime_error(toStd(cause)), m_kind(kind) {}

QString LivePageExchange::exportFileName(const QString& slug) {
    const QString trimmed = slug.trimmed();
    // A slug that meets the rule is used unchanged; only others go through the file name clean-up.
    const QString safe = LivePageManager::isValidSlug(trimmed) ? trimmed : FileNameUtils::sanitizeFileName(trimmed);
    // The bound is applied to the finished name, so the prefix and the ending count towards it.
    return FileNameUtils::boundedFileName(QStringLiteral("vorel_livepage_") + safe + QStringLiteral(".json"));
}

QString LivePageExchange::writeExportFile(const LivePageForm& form, const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("the temporary folder is not available");
    const QString path = QDir(folder).filePath(exportFileName(form.slug));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed export
    // leaves an earlier file of that name as it was.
    QSaveFile out(path);
    const QByteArray bytes = form.exportBytes();
    // The order matters: each step runs only if the one before succeeded, and a short write stops
    // the commit.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(toStd(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString()));
    // Set after the commit, when the path names the new file; only the owner may then read or
    // write it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

QString LivePageExchange::copyInto(const QString& path, const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("the downloads folder is not available");
    // QFile::copy() does not overwrite an existing file, so a free name is picked first.
    const QString target = FileNameUtils::uniquePath(folder, QFileInfo(path).fileName());
    QFile source(path);
    if (!source.copy(target))
        throw std::runtime_error(toStd(QStringLiteral("cannot copy to ") + target + QStringLiteral(": ") +
                                       source.errorString()));
    return target;
}

LivePageConfig LivePageExchange::readImportFile(const QString& path) {
    const QString tooLarge = QStringLiteral("the file is larger than 16 MB");
    // Refuses a large file without opening it. A missing file has size 0 here, passes, and is
    // reported by open() below.
    if (QFileInfo(path).size() > kMaxImportBytes) throw LivePageImportError(Kind::failed, tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LivePageImportError(Kind::failed, QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    // Asks for one byte more than the cap, because the file may have grown since the check above
    // or not report its size. Exactly 16777216 bytes are accepted; a 16777217th shows that the
    // file is too large.
    const QByteArray bytes = file.read(kMaxImportBytes + 1);
    if (bytes.size() > kMaxImportBytes) throw LivePageImportError(Kind::failed, tooLarge);
    return readImport(bytes);
}

LivePageConfig LivePageExchange::readImport(const QByteArray& bytes) {
    const std::optional<Json> parsed = parseJson(bytes);
    if (!parsed) throw LivePageImportError(Kind::failed, QStringLiteral("the file is not valid JSON"));
    const Json& file = *parsed;
    if (!file.is_object()) throw LivePageImportError(Kind::notAnObject, QStringLiteral("not a JSON object"));
    // Tests presence only: a required key set to null passes here and is then refused by
    // importedText() as a wrong type, with kind failed and not missingKeys.
    for (const char* key : {"name", "slug", "htmlCode"})
        if (!file.contains(key))
            throw LivePageImportError(Kind::missingKeys, QStringLiteral("missing ") + QLatin1String(key));
    // The id stays empty and both times stay 0, since the file's values for them are not read.
    LivePageConfig page;
    page.name = importedText(file, "name");
    page.slug = importedText(file, "slug");
    page.htmlCode = importedText(file, "htmlCode");
    page.icon = importedOptionalText(file, "icon");
    // Missing or null leaves the struct's default, true. Unlike a stored row, a file may not use 1
    // or 0 here.
    if (const auto it = file.find("showIcon"); it != file.end() && !it->is_null()) {
        if (!it->is_boolean()) importedWrongType("showIcon", "a boolean or null");
        page.showIcon = it->get<bool>();
    }
    page.dataDefine = importedDataText(file, "dataDefine");
    page.dataDemo = importedDataText(file, "dataDemo");
    page.note = importedOptionalText(file, "note");
    // A stored page whose slug breaks the rule could be neither saved again nor reached by a tag.
    if (!LivePageManager::isValidSlug(page.slug))
        throw LivePageImportError(Kind::failed, QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符"));
    return page;
}

}  // namespace vorel
