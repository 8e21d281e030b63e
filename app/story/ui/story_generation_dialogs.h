#pragma once

#include "core/json.h"
#include "platform/vorel_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <optional>

class QLabel;
class QPushButton;

namespace vorel {

class EnhancedSlider;
class FlowLayout;
class TextareaWithFullScreen;

// What a confirmed generation dialog hands on.
struct StoryGenerationChoice {
    qint64 count = 6;
    QStringList roleIds;  // in the order chosen; empty: the model picks the speakers
    QString requirement;  // trimmed, may be empty
};

// The two dialogs that steer a generation of several lines: the custom continuation (long press on
// the foot button) and the rewrite of everything from a line on. Both work on copies of the
// remembered count and cast choice, so "Cancel" changes nothing; "Reset" goes back to 6 lines and
// no cast choice without closing. A remembered id whose cast entry is gone has no chip but stays
// chosen until Reset.
class VOREL_EXPORT StoryContinueDialog final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { CustomContinue, RewriteFollowing };

    StoryContinueDialog(Mode mode, qint64 count, QStringList selection, const Json& cast, QWidget* parent = nullptr);

    // Shows the dialog; the choice, or nullopt when it was cancelled.
    [[nodiscard]] static QCoro::Task<std::optional<StoryGenerationChoice>> ask(QWidget* context, Mode mode,
                                                                               qint64 count, QStringList selection,
                                                                               Json cast);

    [[nodiscard]] qint64 count() const { return m_count; }
    [[nodiscard]] const QStringList& selection() const { return m_selection; }
    [[nodiscard]] StoryGenerationChoice choice() const;
    [[nodiscard]] EnhancedSlider* slider() const { return m_slider; }

    void setCount(double value);
    void toggleRole(const QString& id);
    void reset();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    qint64 m_count;
    QStringList m_selection;
    Json m_cast;
    QLabel* m_countLine;
    EnhancedSlider* m_slider;
    QList<QPushButton*> m_chips;
    TextareaWithFullScreen* m_requirement;
};

// The rewrite of one line: the line's text quoted and a requirement; nothing is remembered.
class VOREL_EXPORT StoryRewriteSingleDialog final : public QDialog {
    Q_OBJECT
public:
    StoryRewriteSingleDialog(const QString& text, QWidget* parent = nullptr);

    // The trimmed requirement, or nullopt when it was cancelled.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString text);

    [[nodiscard]] QString requirement() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TextareaWithFullScreen* m_requirement;
};

}  // namespace vorel
