#include "platform/package_install.h"

namespace sequelle {

// The Linux package is the untrunc binary itself.
PackageInstall PlatformPackageInstall() { return PackageInstall::kPlaceAsProgram; }

}  // namespace sequelle
