/*
 * Keeps the user's font files in one folder and makes them usable in Qt under chosen names.
 * initialize() walks that folder at start, and pickAndAddFont() passes a picked file to
 * addFontFromBytes(), which stores it. Both ways end in loadFontFromFile(), which registers the
 * font, maps the chosen name to the font's real family and lists it. The family name comes from
 * the file name, so the same rule ties files to list entries when loading and when deleting.
 */
#include "settings/font_manager_service.h"

#include "core/error_text.h"
#include "core/future_await.h"
#include "platform/file_picker.h"
#include "platform/log.h"
#include "platform/plugin_registry.h"
#include "storage/path_utils.h"
#include "storage/safe_path.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

// Names the font picker offers whose fonts come from the system under another family name.
struct PresetFamily {
    const char* name;
    const char* systemFamily;
};
constexpr PresetFamily kPresetFamilies[] = {{"LXGWWenKai", "LXGW WenKai"}};

bool isFontFile(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".ttf")) || lower.endsWith(QLatin1String(".otf"));
}

// Returns empty bytes when the file cannot be opened, so callers cannot tell that from an empty
// file without checking the size. It touches no shared state and can run on a worker thread.
QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QFileInfoList folderFiles(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
}

}  // namespace

FontManagerService& FontManagerService::instance() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // being destroyed.
    static FontManagerService* service = new FontManagerService();
    return *service;
}

// Creates the folder when it is missing and throws when that fails, so callers need a try block.
QString FontManagerService::customFontsPath() const {
    const QString path = PathUtils::documentsPath() + QStringLiteral("/custom_fonts");
    if (!QDir(path).exists() && !QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
    return path;
}

QString FontManagerService::extractFontName(const QString& path) {
    const QString base = QFileInfo(path).fileName();
    // Cuts at the first dot: "Roboto.v2.ttf" gives "Roboto", and ".ttf" gives an empty name. Files
    // that differ only after the first dot share one family.
    const qsizetype dot = base.indexOf(QLatin1Char('.'));
    return dot < 0 ? base : base.left(dot);
}

QString FontManagerService::generateDisplayName(const QString& family) {
    QString spaced = family;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    // For example, "noto_sans-SC" becomes "Noto Sans Sc". Doubled separators give empty words,
    // which are left alone and keep their spaces.
    QStringList words = spaced.split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

QString FontManagerService::getFontDisplayName(const QString& family) const {
    // A family that is not listed is shown under its own name.
    return m_displayNames.value(family, family);
}

void FontManagerService::forgetLoaded() {
    m_loadedFonts.clear();
    m_displayNames.clear();
}

void FontManagerService::listFamily(const QString& family) {
    // Keeps the list free of duplicates when two files give the same family.
    if (m_loadedFonts.contains(family)) return;
    m_loadedFonts << family;
    m_displayNames.insert(family, generateDisplayName(family));
}

QCoro::Task<void> FontManagerService::initialize() {
    for (const auto& preset : kPresetFamilies) {
        // Clearing first leaves exactly one substitute, even when initialize() runs again.
        QFont::removeSubstitutions(QLatin1String(preset.name));
        QFont::insertSubstitution(QLatin1String(preset.name), QLatin1String(preset.systemFamily));
    }
    QString folder;
    try {
        folder = customFontsPath();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("字体管理服务初始化失败: ") + errorText(e));
        co_return;
    }
    for (const QFileInfo& file : folderFiles(folder)) {
        if (!isFontFile(file.filePath())) continue;
        const QString family = extractFontName(file.filePath());
        if (family.isEmpty()) {
            logLine(QStringLiteral("字体名称为空，跳过: ") + file.filePath());
            continue;
        }
        (void)co_await loadFontFromFile(file.filePath(), family);
    }
    QString summary = QStringLiteral("已加载自定义字体: ") + QString::number(m_loadedFonts.size());
    if (!m_loadedFonts.isEmpty()) {
        QStringList shown;
        for (const QString& family : std::as_const(m_loadedFonts))
            shown << family + " (" + getFontDisplayName(family) + ")";
        summary += QStringLiteral(" - ") + shown.join(QStringLiteral(", "));
    }
    logLine(summary);
}

// Returns true only once the font is registered and listed. Each failure is logged and leaves the
// list unchanged.
QCoro::Task<bool> FontManagerService::loadFontFromFile(QString path, QString family) {
    const QFileInfo info(path);
    if (!info.exists()) {
        logLine(QStringLiteral("字体文件不存在: ") + path);
        co_return false;
    }
    if (info.size() == 0) {
        logLine(QStringLiteral("字体文件大小为0，可能是空文件或读取权限问题: ") + path);
        co_return false;
    }
    // A font file is read whole, off the UI thread (a CJK font runs to tens of megabytes).
    const QByteArray bytes = co_await awaitFuture(QtConcurrent::run(readWhole, path));
    if (bytes.isEmpty()) {
        logLine(QStringLiteral("字体文件读取为空，跳过加载: ") + path);
        co_return false;
    }
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    // Registration can succeed without yielding a family; value(0) then gives an empty string, and
    // the registration is taken back below.
    const QString realFamily = id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    if (realFamily.isEmpty()) {
        if (id >= 0) QFontDatabase::removeApplicationFont(id);
        logLine(QStringLiteral("加载字体失败 ") + family + QStringLiteral(": not a usable font"));
        co_return false;
    }
    // The font answers to the family it names itself; the chosen name, and the file's own name
    // when that differs, become substitutes for it.
    for (const QString& alias : {family, extractFontName(path)}) {
        // A file "MyHand.ttf" whose font calls itself "Hand Pro" makes "MyHand" resolve to "Hand
        // Pro". A name equal to the real family needs no substitute.
        if (alias.isEmpty() || alias == realFamily) continue;
        QFont::removeSubstitutions(alias);
        QFont::insertSubstitution(alias, realFamily);
    }
    // Listed under the chosen name, not the font's own, because deleteCustomFont() compares this
    // name with the file names.
    listFamily(family);
    co_return true;
}

QCoro::Task<bool> FontManagerService::addFontFromBytes(QByteArray bytes, QString family, QString fileName) {
    // A listed family counts as success, and the new bytes are not written.
    if (m_loadedFonts.contains(family)) {
        logLine(QStringLiteral("字体已存在: ") + family);
        co_return true;
    }
    QString path;
    try {
        if (family.isEmpty()) throw std::runtime_error("the file name gives no family name");
        // The name comes from outside, so a result outside the font folder must be impossible; no
        // value means the name was refused.
        const auto target = SafePath::child(customFontsPath(), fileName, {}, "font file");
        if (!target) throw std::runtime_error("unsafe file name");
        path = *target;
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed write leaves no half-written font behind.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("添加字体失败 ") + family + QStringLiteral(": ") + errorText(e));
        co_return false;
    }
    if (co_await loadFontFromFile(path, family)) co_return true;
    // Bytes that are no font do not stay in the folder to fail again at every start.
    QFile::remove(path);
    co_return false;
}

QCoro::Task<CustomFontLibrary::PickResult> FontManagerService::pickAndAddFont() {
    auto* picker = plugin<FilePicker>();
    if (!picker) {
        logLine(QStringLiteral("选择字体文件失败: no file picker"));
        co_return PickResult::Failed;
    }
    try {
        FilePicker::PickOptions options;
        options.type = FilePicker::FileType::Custom;
        options.extensions = {QStringLiteral("ttf"), QStringLiteral("otf")};
        const QStringList picked = co_await picker->pickFiles(options);
        // An empty selection means the user cancelled, which is kept apart from a failure.
        // Otherwise only the first file is used.
        if (picked.isEmpty()) co_return PickResult::Cancelled;
        const QString source = picked.first();
        const QString name = QFileInfo(source).fileName();
        QByteArray bytes = co_await awaitFuture(QtConcurrent::run(readWhole, source));
        // Empty bytes from a file that has a size mean that reading failed. A file that is really
        // empty goes on to addFontFromBytes().
        if (bytes.isEmpty() && QFileInfo(source).size() != 0)
            throw std::runtime_error("cannot read " + source.toStdString());
        const bool added = co_await addFontFromBytes(std::move(bytes), extractFontName(name), name);
        co_return added ? PickResult::Added : PickResult::Failed;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("选择字体文件失败: ") + errorText(e));
    }
    co_return PickResult::Failed;
}

QCoro::Task<bool> FontManagerService::deleteCustomFont(QString family) {
    if (!m_loadedFonts.contains(family)) {
        logLine(QStringLiteral("字体不存在: ") + family);
        co_return false;
    }
    try {
        // Removes each file whose name gives this family, since several can share it. A failed
        // removal stops the loop and keeps the family listed, so deletion can be tried again.
        for (const QFileInfo& file : folderFiles(customFontsPath()))
            if (extractFontName(file.filePath()) == family && !QFile::remove(file.filePath()))
                throw std::runtime_error("cannot delete " + file.filePath().toStdString());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("删除字体失败 ") + family + QStringLiteral(": ") + errorText(e));
        co_return false;
    }
    // The family stays registered until the application ends: text in it keeps its look.
    m_loadedFonts.removeAll(family);
    m_displayNames.remove(family);
    logLine(QStringLiteral("成功删除字体: ") + family);
    co_return true;
}

}  // namespace vorel
