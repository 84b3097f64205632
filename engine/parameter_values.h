#pragma once
// A host script's value as the runner's text.

#include <oaidl.h>

#include <string>

namespace pontis {

// The standard automation conversion to a string; a by-reference value is read through
// the variable it refers to. A value without a string form gives an empty text.
std::wstring ValueText(const VARIANT& value);

}  // namespace pontis
