#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace vorel {

// The multi-line field for long texts (prompts, role settings, greetings…). While it has the focus a
// small "Fullscreen" link shows under its right end; the link opens a window-filling editor on a
// copy of the text with buttons that insert the prompt placeholders. Leaving that editor always
// writes its text back into the field.
class VOREL_EXPORT TextareaWithFullScreen final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString labelText;  // label above the field and the editor's title
        QString hintText;   // placeholder of the field and of the editor
        int maxLines = 5;   // the field grows with its text up to this many lines, then scrolls
        std::function<void(const QString&)> onChanged;
        bool autofocus = false;
        bool readOnly = false;
        // False: the label and the hint serve only the full-screen editor (the caller labels the
        // field itself).
        bool inlineDecoration = true;
        // Above 0: the field keeps this height instead of growing with its text.
        int fixedHeight = 0;
        // True: the field takes all the height its parent's layout gives (at least `maxLines` lines).
        bool fillHeight = false;
    };

    explicit TextareaWithFullScreen(Options options, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString& text);
    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    [[nodiscard]] bool isFullscreenLinkShown() const { return m_showFullscreenButton; }

    // The tokens of the editor's quick-insert bar, in order.
    [[nodiscard]] static QStringList quickInsertTokens();

    // Opens the full-screen editor and waits until it is left (no-op when read-only).
    QCoro::Task<void> showFullscreenDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onFocusChange(bool focused);
    void updateLink();
    void fitHeight();

    Options m_options;
    QPlainTextEdit* m_field;
    QLabel* m_link;
    QTimer* m_hideTimer;
    bool m_showFullscreenButton = false;
    bool m_autofocusDone = false;
    bool m_dialogOpen = false;
};

}  // namespace vorel
