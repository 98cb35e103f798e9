#include <windows.h>

#include "platform/open_files.h"
#include "platform/text_win32.h"

namespace sequelle {

std::vector<std::optional<std::string>> FindWriters(const std::vector<OpenFileQuery>& files) {
  std::vector<std::optional<std::string>> writers(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // An open for reading that does not share writing is refused while any other handle of the
    // file may write (whatever that handle shares), and also while one refuses to share reading.
    // Either way the file is not at rest. Metadata opens take no part in this.
    const HANDLE file = ::CreateFileW(ExtendedPath(files[i].path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      writers[i] = "另一个程序";
    }
  }
  return writers;
}

}  // namespace sequelle
