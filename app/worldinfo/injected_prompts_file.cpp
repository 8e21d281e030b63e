#include "worldinfo/injected_prompts_file.h"

#include "core/error_text.h"
#include "core/file_delivery.h"
#include "core/future_await.h"
#include "core/l10n.h"
#include "core/share_utils.h"
#include "core/toast_utils.h"
#include "platform/log.h"
#include "platform/path_provider.h"
#include "platform/plugin_registry.h"
#include "storage/stores/prompt_store.h"
#include "worldinfo/injected_prompt.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vorel {

namespace {

using FileOutcome = InjectedPromptsFile::Outcome;
using FileKind = FileOutcome::Kind;

QString importFailed(const QString& reason) { return pickText("导入失败: ", "Import failed: ") + reason; }
FileOutcome importFailure(const QString& reason) { return {FileKind::error, importFailed(reason)}; }
FileOutcome importWarning(const QString& text) { return {FileKind::warning, text}; }

// "item 2: "name" is not text" — items are counted from 1, as a person counts them.
QString itemReason(qsizetype index, const char* zh, const char* en) {
    return pickText(QStringLiteral("第 %1 项%2").arg(index + 1).arg(QString::fromUtf8(zh)),
                    QStringLiteral("item %1%2").arg(index + 1).arg(QString::fromUtf8(en)));
}
QString notText(qsizetype index, const char* key) {
    const QString quoted = QStringLiteral("\"%1\"").arg(QLatin1String(key));
    return pickText(QStringLiteral("第 %1 项的 %2 不是文本").arg(index + 1).arg(quoted),
                    QStringLiteral("item %1: %2 is not text").arg(index + 1).arg(quoted));
}
QString notNumber(qsizetype index, const char* key) {
    const QString quoted = QStringLiteral("\"%1\"").arg(QLatin1String(key));
    return pickText(QStringLiteral("第 %1 项的 %2 不是数字").arg(index + 1).arg(quoted),
                    QStringLiteral("item %1: %2 is not a number").arg(index + 1).arg(quoted));
}

bool absent(const Json& item, const char* key) { return !jsonMember(item, key); }

// A whole number from a JSON number, cut toward zero; nothing for other values.
std::optional<qint64> wholeNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return InjectedPrompt::depthOf(Json{{"depth", value}}, 0);
}

// The value of `key` when it is text, absent or null (then `fallback`); nothing for other types.
std::optional<QString> textOr(const Json& item, const char* key, const QString& fallback) {
    const Json* v = jsonMember(item, key);
    if (!v) return fallback;
    if (!v->is_string()) return std::nullopt;
    return toQ(v->get<std::string>());
}

QString freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QSet<QString> idsOf(const Json& prompts) {
    QSet<QString> ids;
    if (prompts.is_array())
        for (const Json& p : prompts)
            if (p.is_object()) ids.insert(InjectedPrompt::idOf(p));
    return ids;
}

}  // namespace

void InjectedPromptsFile::Outcome::show() const {
    switch (kind) {
    case FileKind::info:
        ToastUtils::showInfo(text);
        break;
    case FileKind::warning:
        ToastUtils::showWarning(text);
        break;
    case FileKind::error:
        ToastUtils::showError(text);
        break;
    case FileKind::none:
        break;
    }
}

QByteArray InjectedPromptsFile::encode(const Json& prompts) {
    Json file = Json::object();
    file["prompts"] = prompts.is_array() ? prompts : Json::array();
    return dumpCompact(file).toUtf8();
}

QString InjectedPromptsFile::exportFileName(qint64 epochMs) {
    QString name = pickText("注入提示词_", "Injected_Prompt_") + QString::number(epochMs) + QStringLiteral(".json");
    return name.replace(QLatin1Char(' '), QLatin1Char('_'));
}

QCoro::Task<FileOutcome> InjectedPromptsFile::exportPrompts(Json prompts) {
    try {
        auto* paths = plugin<PathProvider>();
        if (!paths) throw std::runtime_error("no temporary folder");
        const QString path =
            paths->temporaryPath() + QLatin1Char('/') + exportFileName(QDateTime::currentMSecsSinceEpoch());
        const QByteArray bytes = encode(prompts);
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw std::runtime_error(toStd(out.errorString()));
        // The text goes as the share's subject: as a fallback text it would turn a failed share of
        // the file into a "successful" share of that text alone.
        auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(QFileInfo(path))},
                                              pickText("注入提示词配置", "Injected prompts"));
        const ShareResult shared = co_await std::move(sharing);
        // Where the sheet saved the file, the message names it (with a copy action) right here.
        if (shared.status == ShareResultStatus::success && !shared.savedPath().isEmpty())
            FileDelivery::announce(pickText("导出成功", "Exported"), shared.savedPath());
        else if (shared.status == ShareResultStatus::success)
            co_return FileOutcome{FileKind::info, pickText("导出成功", "Exported")};
        co_return FileOutcome{};
    } catch (const std::exception& e) {
        co_return FileOutcome{FileKind::error, pickText("导出失败: ", "Export failed: ") + errorText(e)};
    }
}

InjectedPromptsFile::Items InjectedPromptsFile::parse(const QByteArray& raw) {
    Items out;
    if (raw.size() > kMaxFileBytes) {
        out.stop = importFailure(pickText("文件超过 16 MB", "the file is larger than 16 MB"));
        return out;
    }
    QByteArray bytes = raw;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);  // the conversion runs when the text is taken
    Q_UNUSED(decoded);
    if (utf8.hasError()) {
        out.stop = importFailure(pickText("文件不是 UTF-8 文本", "the file is not UTF-8 text"));
        return out;
    }
    // Deeper nesting than a prompt file ever has is refused before the parser sees it.
    if (!jsonNestingWithin(bytes.constBegin(), bytes.constEnd(), kMaxNesting)) {
        out.stop = importFailure(pickText("JSON 嵌套层级过深", "the JSON is nested too deep"));
        return out;
    }
    Json parsed;
    try {
        parsed = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        out.stop = importFailure(pickText(QStringLiteral("不是有效的 JSON（第 %1 字节）").arg(e.byte),
                                          QStringLiteral("not valid JSON (at byte %1)").arg(e.byte)));
        return out;
    }
    if (!parsed.is_object() || !parsed.contains("prompts")) {
        out.stop = importWarning(pickText("不是有效的注入提示词格式", "Invalid injected prompt format"));
        return out;
    }
    Json& list = parsed["prompts"];
    if (!list.is_null() && !list.is_array()) {
        out.stop = importFailure(pickText("\"prompts\" 不是列表", "\"prompts\" is not a list"));
        return out;
    }
    if (list.is_null() || list.empty()) {
        out.stop = importWarning(pickText("导入的文件中没有提示词", "No prompts in imported file"));
        return out;
    }
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i) {
        if (!list[size_t(i)].is_object()) {
            out.stop = importFailure(itemReason(i, "不是对象", " is not an object"));
            return out;
        }
    }
    out.list = std::move(list);
    return out;
}

bool InjectedPromptsFile::isOutsidePreset(const Json& items) {
    if (!items.is_array()) return false;
    for (const Json& item : items)
        if (item.is_object() && item.contains("identifier")) return true;
    return false;
}

InjectedPromptsFile::Items InjectedPromptsFile::checkOwnFormat(const Json& items) {
    Items out;
    QSet<QString> seen;
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
        Json item = items[size_t(i)];
        if (!item.is_object()) {
            out.stop = importFailure(itemReason(i, "不是对象", " is not an object"));
            return out;
        }
        if (absent(item, "id")) {
            out.stop = importWarning(pickText("缺少ID字段", "Missing ID field"));
            return out;
        }
        if (absent(item, "name")) {
            out.stop = importWarning(pickText("缺少名称字段", "Missing name field"));
            return out;
        }
        if (absent(item, "content")) {
            out.stop = importWarning(pickText("缺少内容字段", "Missing content field"));
            return out;
        }
        const Json& id = item["id"];
        if (!id.is_string() && !id.is_number()) {
            out.stop = importFailure(notText(i, "id"));
            return out;
        }
        for (const char* key : {"name", "content", "role", "position", "enableStatus", "group"}) {
            if (!textOr(item, key, QString())) {
                out.stop = importFailure(notText(i, key));
                return out;
            }
        }
        std::optional<qint64> depth = 1;
        if (const Json* d = jsonMember(item, "depth")) depth = wholeNumber(*d);
        if (!depth) {
            out.stop = importFailure(notNumber(i, "depth"));
            return out;
        }
        // A number as id is kept as its text; an id the file already used gets a fresh one, so
        // every later change reaches exactly the prompt it was made on.
        QString idText = jsonText(item, "id");
        if (seen.contains(idText)) idText = freshId();
        seen.insert(idText);
        item["id"] = toStd(idText);
        if (absent(item, "role")) item["role"] = "system";
        if (absent(item, "position")) item["position"] = "relative";
        item["depth"] = *depth;
        if (absent(item, "enableStatus")) item["enableStatus"] = "global";
        out.list.push_back(InjectedPrompt::migrate(item, InjectedPrompt::Table::Library));
    }
    return out;
}

Json InjectedPromptsFile::convertOutsidePreset(const Json& items, qint64 t0, int dayOfMonth, QSet<QString> idsInUse) {
    const QString group = pickText("酒馆预设", "Tavern Preset") + QLatin1Char('_') + QString::number(dayOfMonth);
    Json out = Json::array();
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
        const Json& item = items[size_t(i)];
        if (!item.is_object()) throw std::runtime_error(toStd(itemReason(i, "不是对象", " is not an object")));
        if (const Json* marker = jsonMember(item, "marker"); marker && marker->is_boolean() && marker->get<bool>())
            continue;
        const auto content = textOr(item, "content", QString());
        if (!content) throw std::runtime_error(toStd(notText(i, "content")));
        if (content->isEmpty()) continue;
        const auto name = textOr(item, "name", QString());
        if (!name) throw std::runtime_error(toStd(notText(i, "name")));
        const auto role = textOr(item, "role", InjectedPrompt::kSystem);
        if (!role) throw std::runtime_error(toStd(notText(i, "role")));
        // 1 places the prompt in the history at its depth (4 when the preset gives none); 0 or
        // nothing keeps it with the system prompts.
        bool inHistory = false;
        if (const Json* at = jsonMember(item, "injection_position")) {
            const auto position = wholeNumber(*at);
            if (!position) throw std::runtime_error(toStd(notNumber(i, "injection_position")));
            inHistory = *position == 1;
        }
        qint64 depth = 1;
        if (inHistory) {
            depth = 4;
            if (const Json* d = jsonMember(item, "injection_depth")) {
                const auto whole = wholeNumber(*d);
                if (!whole) throw std::runtime_error(toStd(notNumber(i, "injection_depth")));
                depth = *whole;
            }
        }
        qint64 number = t0 + i;
        while (idsInUse.contains(QString::number(number))) ++number;
        const QString id = QString::number(number);
        idsInUse.insert(id);

        QString shownName = *name;
        if (absent(item, "name"))
            shownName =
                absent(item, "identifier") ? pickText("未命名提示词", "Unnamed Prompt") : jsonText(item, "identifier");
        Json prompt = Json::object();
        prompt["id"] = toStd(id);
        prompt["name"] = toStd(shownName);
        prompt["content"] = toStd(*content);
        prompt["role"] = toStd(*role);
        prompt["position"] = toStd(inHistory ? InjectedPrompt::kChatHistory : InjectedPrompt::kRelative);
        prompt["depth"] = depth;
        prompt["enableStatus"] = "manual";
        prompt["group"] = toStd(group);
        out.push_back(std::move(prompt));
    }
    return out;
}

FileOutcome InjectedPromptsFile::apply(PromptStore& store, Json imported, const PromptImportOptions& options) {
    const QString group = options.group.trimmed();
    if (!group.isEmpty())
        for (Json& p : imported) p["group"] = toStd(group);
    const QString count = QString::number(imported.size());
    auto added = [&count] {
        return FileOutcome{FileKind::info, pickText("成功导入", "Imported ") + count +
                                               pickText("个新提示词", " new prompts")};
    };
    const FileOutcome notSaved = importFailure(pickText("提示词未能保存", "the prompts could not be saved"));
    if (options.method == QLatin1String("replace")) {
        // The person chose to replace the whole library.
        const bool replaced = store.editInjectedPrompts([&imported](Json& library) {
            library = imported;
            return true;
        });
        if (!replaced) return notSaved;
        return {FileKind::info, pickText("成功导入并替换所有提示词", "Imported; all prompts were replaced")};
    }
    // Into the library as stored now, so prompts stored since the page loaded stay.
    if (options.method == QLatin1String("add_new")) {
        if (imported.empty()) return added();
        for (Json& p : imported) p["id"] = toStd(freshId());
        const bool appended = store.editInjectedPrompts([&imported](Json& library) {
            for (const Json& p : imported) library.push_back(p);
            return true;
        });
        return appended ? added() : notSaved;
    }
    int keptCount = 0;
    const bool merged = store.editInjectedPrompts([&imported, &keptCount](Json& library) {
        const QSet<QString> known = idsOf(library);
        keptCount = 0;
        for (const Json& p : imported)
            if (!known.contains(InjectedPrompt::idOf(p))) {
                library.push_back(p);
                ++keptCount;
            }
        return keptCount > 0;
    });
    if (keptCount == 0) return {FileKind::info, pickText("没有新的提示词需要导入", "No new prompts to import")};
    if (!merged) return notSaved;
    return {FileKind::info, pickText("成功导入", "Imported ") + QString::number(keptCount) +
                                pickText("个新提示词", " new prompts")};
}

QCoro::Task<FileOutcome> InjectedPromptsFile::importFile(std::optional<QString> path, PromptStore& store, Hooks hooks) {
    if (!path) co_return FileOutcome{};
    try {
        const QString file = *path;
        // Read and decoded away from the UI thread: a file may be as large as the cap allows.
        auto reading = QtConcurrent::run([file]() -> Items {
            QFile in(file);
            if (QFileInfo(file).size() > kMaxFileBytes)
                return Items{Json::array(), importFailure(pickText("文件超过 16 MB", "the file is larger than 16 MB"))};
            if (!in.open(QIODevice::ReadOnly)) return Items{Json::array(), importFailure(in.errorString())};
            return parse(in.read(kMaxFileBytes + 1));
        });
        Items items = co_await awaitFuture(reading);
        if (items.stop.kind != FileKind::none) co_return items.stop;
        Json prompts;
        if (isOutsidePreset(items.list)) {
            auto asking = hooks.confirmOutsidePreset();
            if (!co_await std::move(asking)) co_return FileOutcome{};
            const QDateTime now = QDateTime::currentDateTime();
            prompts = convertOutsidePreset(items.list, now.toMSecsSinceEpoch(), now.date().day(),
                                           idsOf(store.getInjectedPrompts()));
        } else {
            Items checked = checkOwnFormat(items.list);
            if (checked.stop.kind != FileKind::none) co_return checked.stop;
            prompts = std::move(checked.list);
        }
        auto choosing = hooks.chooseOptions(int(prompts.size()));
        const std::optional<PromptImportOptions> options = co_await std::move(choosing);
        if (!options) co_return FileOutcome{};
        co_return apply(store, std::move(prompts), *options);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("导入注入提示词失败: ") + errorText(e));
        co_return importFailure(errorText(e));
    }
}

}  // namespace vorel
