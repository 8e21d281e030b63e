/*
 * Combines a free-text line with an optional picker for model names. setLists() decides which list
 * is on offer and shows the dropdown button only when there is one. openPicker() runs the dialog
 * asynchronously and writes an accepted name back into the line.
 */
#include "ai/ui/model_text_field.h"

#include "ai/ui/model_picker_dialog.h"
#include "core/async.h"
#include "core/ui/dialog_runner.h"
#include "core/ui/painted_icon.h"
#include "core/ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorel {

ModelTextField::ModelTextField(const QString& labelText, QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(plainLabel(labelText, this));
    auto* h = new QHBoxLayout();
    m_edit = new QLineEdit(this);
    m_edit->setAccessibleName(labelText);
    m_dropdown = new QToolButton(this);
    setDisclosureIcon(m_dropdown, true);
    m_dropdown->setVisible(false);
    connect(m_dropdown, &QToolButton::clicked, this, &ModelTextField::openPicker);
    h->addWidget(m_edit, 1);
    h->addWidget(m_dropdown);
    v->addLayout(h);
}

// An empty list counts as none: an empty fetched list with a preset of two names gives those two,
// and two empty lists give nullopt. A stored list therefore has at least one name.
std::optional<QStringList> ModelTextField::modelList(const std::optional<QStringList>& fetched,
                                                     const std::optional<QStringList>& provider) {
    if (fetched && !fetched->isEmpty()) return fetched;
    if (provider && !provider->isEmpty()) return provider;
    return std::nullopt;
}

void ModelTextField::setLists(const std::optional<QStringList>& fetchedModels,
                              const std::optional<QStringList>& providerModels) {
    m_list = modelList(fetchedModels, providerModels);
    m_dropdown->setVisible(m_list.has_value());
}

void ModelTextField::openPicker() {
    if (!m_list) return;
    // The lambda captures nothing and takes its data as parameters, which live in the coroutine
    // frame; captures would be gone once openPicker() returns while the dialog is still open.
    auto run = [](QPointer<ModelTextField> self, QStringList models) -> QCoro::Task<void> {
        auto* dialog = new ModelPickerDialog(models, self);
        QPointer<ModelPickerDialog> guard(dialog);
        auto shown = DialogRunner::run(dialog);
        const int code = co_await std::move(shown);
        // The field may be destroyed during the wait, taking its child dialog with it, so both
        // pointers are checked again.
        if (self && guard && code == QDialog::Accepted && !guard->chosen().isEmpty())
            self->m_edit->setText(guard->chosen());
        if (guard) guard->deleteLater();
    };
    fireAndForget(run(this, *m_list));
}

}  // namespace vorel
