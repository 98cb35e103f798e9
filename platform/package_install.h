// What the repair tool's package is on this platform, which decides how a downloaded package
// becomes the installed tool. Fetching it, checking its digest and every message are the same
// on every platform (repair/provision.cpp); only this choice differs.
#pragma once

namespace sequelle {

enum class PackageInstall {
  // The package is the program itself: it is put in place as bin/<program> beside the
  // executable.
  kPlaceAsProgram,
  // The package is an installer: it is run once, in the executable's folder, and puts the
  // program into bin/ there itself.
  kRunInstaller,
};

// This platform's kind of package: the program on Linux, an installer on Windows.
PackageInstall PlatformPackageInstall();

}  // namespace sequelle
