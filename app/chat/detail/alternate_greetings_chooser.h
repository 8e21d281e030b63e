#pragma once

#include "core/vorel_export.h"

#include <QStringList>
#include <QWidget>

namespace vorel {

// The chooser of alternate greetings shown over an empty role-play chat.
class VOREL_EXPORT AlternateGreetingsChooser final : public QWidget {
    Q_OBJECT
public:
    explicit AlternateGreetingsChooser(QWidget* parent = nullptr);
    void setGreetings(const QStringList& greetings);

signals:
    void greetingChosen(const QString& greeting);
};

}  // namespace vorel
