/*
 * Shows one dialog for each request and resumes the caller with a single path. The three
 * coroutines differ in how they set up the dialog, then share awaitFileDialog() and first(), which
 * turns its list into an optional path.
 */
#include "plugins/qt_file_selector.h"

#include "plugins/file_dialog_await.h"

#include <QDir>

namespace vorel {

namespace {
// An empty list becomes nullopt, so callers need not tell an empty path from no choice.
std::optional<QString> first(const QStringList& paths) {
    if (paths.isEmpty()) return std::nullopt;
    return paths.first();
}
}  // namespace

QCoro::Task<std::optional<QString>> QtFileSelector::openFile(QString title, QStringList nameFilters,
                                                             QString initialDirectory) {
    auto* dialog = new QFileDialog(m_parent, title, startDirectory(initialDirectory));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Without filters the dialog keeps its own default.
    if (!nameFilters.isEmpty()) dialog->setNameFilters(nameFilters);
    co_return first(co_await awaitFileDialog(dialog));
}

QCoro::Task<std::optional<QString>> QtFileSelector::saveFile(QString title, QString suggestedName,
                                                             QStringList nameFilters, QString initialDirectory) {
    auto* dialog = new QFileDialog(m_parent, title, startDirectory(initialDirectory));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user enter a name that does not exist yet, which the existing-file modes
    // refuse.
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!nameFilters.isEmpty()) dialog->setNameFilters(nameFilters);
    if (!suggestedName.isEmpty()) dialog->selectFile(suggestedName);
    co_return first(co_await awaitFileDialog(dialog));
}

QCoro::Task<std::optional<QString>> QtFileSelector::chooseDirectory(QString title, QString initialDirectory) {
    auto* dialog = new QFileDialog(m_parent, title, startDirectory(initialDirectory));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    co_return first(co_await awaitFileDialog(dialog));
}

}  // namespace vorel
