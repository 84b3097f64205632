#pragma once
// Message boxes in the host's manner and the host's installation folder, both through the
// host shell service that the host installation registers (CLSID_HostShellService). Each
// call creates its own service instance and releases it before returning.

#include <windows.h>

#include <string>

namespace pontis {

// Shows text with the message-box style flags (buttons and icon) and answers the id of the
// button that closed the box. Through the service, the answer is what the service wrote, or
// -1 when it wrote nothing. Without the service, the system's message box shows it with no
// owner window, titled caption or, when none is given, "Orvale".
int ShowHostMessage(const std::wstring& text, UINT style, const wchar_t* caption = nullptr);

// The host's installation folder: true with the folder once the service has named a
// non-empty one, false with an empty folder otherwise. The first folder named is kept for
// the life of the module and the service is not asked again; until then every call asks.
bool GetInstallationDir(std::wstring* folder);

// Forgets the kept folder, so that the next GetInstallationDir asks the service again. For
// tests, which play many hosts in one process.
void ForgetInstallationDir() noexcept;

}  // namespace pontis
