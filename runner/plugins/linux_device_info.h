#pragma once

#include "platform/device_info.h"

namespace vorel {

// The computer and its system from QSysInfo (which reads /etc/os-release and uname).
class LinuxDeviceInfo : public DeviceInfo {
public:
    QString computerName() const override;
    QString osName() const override;
    QString osVersion() const override;
    QString kernelVersion() const override;
    QString cpuArchitecture() const override;
};

}  // namespace vorel
