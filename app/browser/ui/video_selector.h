#pragma once

#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace vorel {

// A form field for one video: a file picked from the computer (copied into the documents folder
// as "video_<ms>.mp4" and reported as "rel://video_<ms>.mp4"), an http(s) address typed in, or
// nothing. Shows the label, a box with the current choice that opens the source dialog when
// clicked, and a hint. Every new value goes to `onChanged`, nullopt when cleared.
class VOREL_EXPORT VideoSelector final : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(const std::optional<QString>& value)>;

    VideoSelector(std::optional<QString> currentValue, QString label, OnChanged onChanged, QString hint,
                  QWidget* parent = nullptr);

    [[nodiscard]] std::optional<QString> value() const { return m_value; }
    [[nodiscard]] bool isUrl() const { return m_isUrl; }
    // What the box shows for the current value (an address cut to 40 characters and "...").
    [[nodiscard]] QString displayText() const;

    // The source dialog: pick a file, type an address, or clear (only with a value set).
    void showVideoSourceDialog();

private:
    QCoro::Task<void> runSourceDialog();
    QCoro::Task<void> runUrlDialog();
    QCoro::Task<void> pickVideo();
    void setValue(std::optional<QString> value, bool isUrl);
    void refresh();

    std::optional<QString> m_value;
    bool m_isUrl = false;
    QString m_urlText;  // the address field: kept between openings of the address dialog
    QString m_label;
    QString m_hint;
    OnChanged m_onChanged;
    bool m_dialogOpen = false;

    QWidget* m_box = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_check = nullptr;
};

}  // namespace vorel
