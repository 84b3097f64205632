#pragma once
// Topics of the product's user guide, shown by the system's HTML Help viewer.

#include <string>

namespace pontis {

// Shows topic (a page name such as "KEL_Link.htm") of the user guide kept in the help
// folder of the host installation. Without a known installation folder nothing happens.
// The viewer's library is loaded once per process, on the first call that reaches it, and
// kept: from the full path where the HTML Help control is registered, else from the system
// folder; never by a bare name through the search order, which would look in the host's and
// the current folder. When neither loads, help stays off for the process. The caller learns
// nothing about success.
void ShowHelpTopic(const std::wstring& topic);

// Lets the viewer's library go and forgets that it was loaded, so that the next topic loads
// it again. For tests, which play many hosts in one process.
void ForgetHelpViewer() noexcept;

}  // namespace pontis
