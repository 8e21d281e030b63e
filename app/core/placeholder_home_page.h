#pragma once

#include "core/vorel_export.h"

#include <QWidget>

class QLabel;

namespace vorel {

// The page of the "/" route until the five-tab home screen takes its place (it replaces the
// builder of "/" in app_routes.cpp). It shows only the application's name.
class VOREL_EXPORT PlaceholderHomePage final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderHomePage(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    QLabel* m_subtitle;
};

}  // namespace vorel
