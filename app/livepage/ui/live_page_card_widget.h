#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace vorel {

// What a LivePage card shows and opens: the stored page, the tag's data, and the chat it stands
// in (none outside a chat: the page then opens in preview).
struct LivePageCardInputs {
    QString slug;
    QString name;
    QString icon;
    bool showIcon = true;
    Json data = Json::object();
    QString htmlCode;
    bool isDark = true;
    std::optional<QColor> textColor;
    QString chatId;
    Json chatEnvironment;  // {"role", "mask"} of the chat
    Json api;              // the chat's API configuration (without its keys)
};

// The card in a chat bubble where a reply names a LivePage: icon, name and slug, a one-line
// summary of the data; a click keeps the data for the chat and opens the page.
class VOREL_EXPORT LivePageCardWidget final : public QWidget {
    Q_OBJECT
public:
    // Opens the page of a card (the overlay unless a caller hands another).
    using Opener = std::function<void(QWidget* context, const LivePageCardInputs& inputs)>;

    explicit LivePageCardWidget(LivePageCardInputs inputs, Opener opener, QWidget* parent = nullptr);

    [[nodiscard]] const LivePageCardInputs& inputs() const { return m_inputs; }
    [[nodiscard]] QString dataLine() const;

    // The values of `data` in order, each as a short text, the empty ones left out, joined " • ".
    [[nodiscard]] static QString buildDataLine(const Json& data);
    // A value's first line, trimmed, at most 15 characters (then "…"); lists and objects as
    // compact JSON.
    [[nodiscard]] static QString valueToInlineString(const Json& value);

    // The file that keeps the data a chat last opened a page with; none when the chat id or slug
    // could leave the folder.
    [[nodiscard]] static std::optional<QString> tempFilePath(const QString& chatId, const QString& slug);
    // Writes the data (logged on failure, never thrown).
    static void saveToTempFile(const QString& chatId, const QString& slug, const Json& data);
    // The object kept for the chat and slug, or none (no file, not an object, unreadable).
    [[nodiscard]] static std::optional<Json> loadFromTempFile(const QString& chatId, const QString& slug);

    // Wide enough for the icon, the name with its slug and the data line, so a bubble that sizes
    // to its content does not cut them.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTitle();
    [[nodiscard]] QColor lineColor() const;

    LivePageCardInputs m_inputs;
    Opener m_opener;
    QLabel* m_title = nullptr;
    QLabel* m_dataLine = nullptr;
};

}  // namespace vorel
