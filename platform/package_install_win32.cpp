#include "platform/package_install.h"

namespace sequelle {

// The Windows package (.../win64/untrunc.exe) is an installer: started in a folder, it puts
// bin\untrunc.exe there.
PackageInstall PlatformPackageInstall() { return PackageInstall::kRunInstaller; }

}  // namespace sequelle
