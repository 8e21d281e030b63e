/*
 * Answers device queries straight from QSysInfo and caches nothing itself. The architecture given
 * is that of the running machine, which can differ from the one the program was built for.
 */
#include "plugins/linux_device_info.h"

#include <QSysInfo>

namespace vorel {

QString LinuxDeviceInfo::computerName() const { return QSysInfo::machineHostName(); }
QString LinuxDeviceInfo::osName() const { return QSysInfo::prettyProductName(); }
QString LinuxDeviceInfo::osVersion() const { return QSysInfo::productVersion(); }
QString LinuxDeviceInfo::kernelVersion() const { return QSysInfo::kernelVersion(); }
QString LinuxDeviceInfo::cpuArchitecture() const { return QSysInfo::currentCpuArchitecture(); }

}  // namespace vorel
