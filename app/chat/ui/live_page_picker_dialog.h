#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QDialog>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vorel {

// The chat's choice among the stored LivePages: a filter by name or slug, one row per page with
// its icon, name and slug and a star that pins it to the chat, and "Manage" to the LivePage list.
// Choosing a row closes the dialog and reports the page; the opener opens it over the chat.
class VOREL_EXPORT LivePagePickerDialog final : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        // A row was chosen (the dialog has closed).
        std::function<void(const Json& config)> open;
        // A row's star was tapped.
        std::function<void(const QString& slug)> togglePin;
        // "Manage" (the dialog has closed); without it the button is not shown.
        std::function<void()> manage;
    };

    // `pages`: the LivePage configurations in their load order (newest first), keyed by slug or
    // as a list; `pinned`: the chat's pinned slugs.
    LivePagePickerDialog(Json pages, QStringList pinned, Hooks hooks, QWidget* parent = nullptr);

    // What a row shows as its icon: the page's icon, or the puzzle piece when it has none.
    [[nodiscard]] static QString iconText(const Json& config);
    // Whether a page passes `filter` (trimmed; empty passes everything), by name or slug in any
    // case.
    [[nodiscard]] static bool passes(const Json& config, const QString& filter);

    void setPinned(QStringList pinned);
    [[nodiscard]] QLineEdit* filterField() const { return m_filter; }
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QLabel* emptyLabel() const { return m_empty; }
    [[nodiscard]] QPushButton* manageButton() const { return m_manage; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }
    // The slugs of the rows shown, in order.
    [[nodiscard]] QStringList shownSlugs() const;

private:
    void rebuild();
    [[nodiscard]] QWidget* rowWidget(const Json& config);

    QList<Json> m_pages;
    QStringList m_pinned;
    Hooks m_hooks;
    QString m_filterText;
    QLineEdit* m_filter = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_manage = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace vorel
