#pragma once

#include "platform/vorel_export.h"
#include "settings/ui/license_type.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

namespace vorel {

// The open-source components the application is built on, each with what it does and its
// licence; a licence's chip shows the licence's full text.
class VOREL_EXPORT AcknowledgementsPage final : public QWidget {
    Q_OBJECT
public:
    struct Component {
        QString name;
        QString description;
        LicenseType license;
    };

    explicit AcknowledgementsPage(QWidget* parent = nullptr);

    [[nodiscard]] static QList<Component> components();
    // The licence's text from the assets; throws when it cannot be read.
    [[nodiscard]] static QString licenseText(LicenseType license);
    // The chip's action: the dialog with the licence's text (an error toast when it cannot be read).
    [[nodiscard]] QCoro::Task<void> showLicenseDialog(QString name, LicenseType license);
};

}  // namespace vorel
