#pragma once

#include "platform/vorel_export.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace vorel {

// The chooser of alternate greetings shown over an empty role-play chat: one card per greeting,
// showing its stored text; a tap on a card chooses it. Showing and hiding animate its height
// (each greeting line takes 60 px, 300 px at most) and fade its content.
class VOREL_EXPORT AlternateGreetingsChooser final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineHeight = 60;
    static constexpr int kMaxHeight = 300;

    explicit AlternateGreetingsChooser(QWidget* parent = nullptr);
    void setGreetings(const QStringList& greetings);
    // Animates to the height and opacity of the shown or hidden chooser.
    void setShown(bool shown);

    [[nodiscard]] bool isShown() const { return m_shown; }
    [[nodiscard]] const QStringList& greetings() const { return m_greetings; }
    // The height the chooser settles at: every piece of every greeting cut at line breaks and at
    // "|||" takes one line, up to the cap; 0 when hidden or without greetings.
    [[nodiscard]] static int targetHeight(const QStringList& greetings, bool shown);
    [[nodiscard]] int targetHeight() const { return targetHeight(m_greetings, m_shown); }
    // The cards, in greeting order.
    [[nodiscard]] QList<QWidget*> cards() const;

    QSize sizeHint() const override;

signals:
    void greetingChosen(const QString& greeting);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildCards();
    void animate();

    QStringList m_greetings;
    bool m_shown = false;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_cards;
    QGraphicsOpacityEffect* m_fade;
    QPropertyAnimation* m_heightAnim;
    QPropertyAnimation* m_fadeAnim;
};

}  // namespace vorel
