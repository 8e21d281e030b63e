#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vorel {

class TextareaWithFullScreen;

// The editor of one prompt template's override, a page over the template list: the built-in text
// (folded away, with Copy), the custom text with a live preview while it holds "{{original}}", a
// reset to the built-in text and Save. Save hands its result to `onSave` and closes the page: no
// value when the text is the built-in one (the override goes), otherwise the text with every
// "{{original}}" replaced by the built-in text. Leaving by the back button hands nothing.
class VOREL_EXPORT PromptEditDialog final : public QWidget {
    Q_OBJECT
public:
    PromptEditDialog(QString title, QString defaultPrompt, std::optional<QString> customPrompt,
                     std::function<void(std::optional<QString>)> onSave, QWidget* parent = nullptr);

    [[nodiscard]] TextareaWithFullScreen* customArea() const { return m_area; }
    [[nodiscard]] bool hasChanges() const { return m_hasChanges; }
    [[nodiscard]] bool isPreviewShown() const;
    [[nodiscard]] QString previewText() const;
    [[nodiscard]] bool isDefaultExpanded() const { return m_isDefaultExpanded; }

    void setDefaultExpanded(bool expanded);
    void copyDefault();
    // Asks, then replaces the custom text with the built-in one (nothing is stored before Save).
    QCoro::Task<void> reset();
    void save();

    // `text` with every "{{original}}" replaced by `defaultPrompt`.
    [[nodiscard]] static QString processTemplate(const QString& text, const QString& defaultPrompt);

private:
    void onTextChanged();

    QString m_defaultPrompt;
    QString m_openedWith;
    std::function<void(std::optional<QString>)> m_onSave;
    bool m_hasChanges = false;
    bool m_isDefaultExpanded = false;
    QToolButton* m_defaultToggle;
    QWidget* m_defaultSection;
    TextareaWithFullScreen* m_area;
    QToolButton* m_clear;
    QWidget* m_previewSection;
    QPlainTextEdit* m_preview;
};

}  // namespace vorel
