// Headers precompiled once for the module's sources on Windows (see CMakeLists.txt): the
// platform's COM headers nearly every source includes. Including them first changes
// nothing: each source still includes what it uses.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>
#ifdef __cplusplus
#include <string>
#include <vector>
#endif
