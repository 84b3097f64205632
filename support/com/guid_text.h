#pragma once
// A GUID as the registry and the trace write it: "{5672CF33-AD6E-11D4-9031-0050DA4F35E9}".

#include <objbase.h>

#include <string>

namespace pontis {

std::wstring GuidText(REFGUID guid);

}  // namespace pontis
