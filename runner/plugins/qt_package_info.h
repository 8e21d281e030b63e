#pragma once

#include "platform/package_info.h"

namespace vorel {

// The application's name and version from the application object.
class QtPackageInfo : public PackageInfo {
public:
    QString appName() const override;
    QString packageName() const override;
    QString version() const override;
    QString buildNumber() const override;
};

}  // namespace vorel
