#pragma once
// Topics of the product's user guide, shown by the system's HTML Help viewer.

#include <string>

namespace pontis {

// Shows topic (a page name such as "KEL_Link.htm") of the user guide kept in the help
// folder of the host installation. Without a known installation folder nothing happens.
// The viewer's library is loaded on the first call, from where the HTML Help control is
// registered, else the system's own; the caller learns nothing about success.
void ShowHelpTopic(const std::wstring& topic);

}  // namespace pontis
