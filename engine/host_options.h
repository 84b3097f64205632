#pragma once
// Reading the host's options (group "").

#include <optional>
#include <string>

#include "engine/contracts/host.h"

namespace pontis {

// The option's value when the host answers with a 32-bit or a 16-bit integer (widened);
// nothing when the options object is missing, the read fails or the value has another type.
std::optional<long> ReadIntegerOption(ITestOptions* options, const wchar_t* name);

// The option's value when the host answers with a string; nothing otherwise.
std::optional<std::wstring> ReadTextOption(ITestOptions* options, const wchar_t* name);

}  // namespace pontis
