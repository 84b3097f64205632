#pragma once
// The address of a topic of the product's user guide, an HTML Help file kept inside another
// one in the help folder of the host installation.

#include <string>
#include <string_view>

namespace pontis {

// installationFolder\Help\GeneralHelp.chm::\MainUsersGuide.chm::\topic. The folder is
// used as it is, a final backslash included.
std::wstring HelpTopicAddress(std::wstring_view installationFolder, std::wstring_view topic);

}  // namespace pontis
