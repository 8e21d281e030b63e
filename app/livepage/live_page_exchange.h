#pragma once

#include "livepage/live_page_config.h"
#include "livepage/live_page_form.h"
#include "platform/vorel_export.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace vorel {

// Why a LivePage file cannot be imported. `kind` chooses the text the user sees; `what()` is the
// cause behind an "import failed" message.
class VOREL_EXPORT LivePageImportError : public std::runtime_error {
public:
    enum class Kind { notAnObject, missingKeys, failed };
    LivePageImportError(Kind kind, const QString& cause);
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The LivePage export file: written from the editor's form into the private temporary folder, read
// back by the list page's import, and copied into the downloads folder on request.
class VOREL_EXPORT LivePageExchange final {
public:
    LivePageExchange() = delete;

    // "vorel_livepage_" + the trimmed slug + ".json"; a slug that is not a plain slug is reduced to a
    // safe file name first, so the file never lands outside its folder.
    [[nodiscard]] static QString exportFileName(const QString& slug);
    // Writes the form's export bytes into `folder` (replacing a file of the same name) and returns
    // the path; throws std::runtime_error when the file cannot be written.
    [[nodiscard]] static QString writeExportFile(const LivePageForm& form, const QString& folder);
    // Copies the file into `folder` under its own name, or "name (n).json" when that is taken, and
    // returns the copy's path; throws std::runtime_error when it cannot be copied.
    [[nodiscard]] static QString copyInto(const QString& path, const QString& folder);

    // The page an import file describes (no id, no times). Only name, slug, htmlCode (required
    // texts), icon, note (text or null), showIcon (boolean or null: true) and dataDefine, dataDemo
    // (null: none; text as it is; anything else as its compact JSON text) are read. Throws
    // LivePageImportError: notAnObject, missingKeys, or failed for invalid JSON, a value of the
    // wrong type and a slug that breaks the slug rule.
    [[nodiscard]] static LivePageConfig readImport(const QByteArray& bytes);
    // The largest import file read; a larger one is refused before it is read.
    static constexpr qint64 kMaxImportBytes = 16LL * 1024 * 1024;
    // readImport() of the file at `path` (failed when it cannot be read or is above the cap). Blocks
    // for as long as reading and parsing take: run it on a worker.
    [[nodiscard]] static LivePageConfig readImportFile(const QString& path);
};

}  // namespace vorel
