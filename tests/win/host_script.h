#pragma once
// A host test that holds an authored script line: tests/scripts/host_test_with_line.vbs with
// its marker line replaced by the line and by a line printing each named variable, in the
// system's code page (what Wine's cscript reads; a character outside it becomes '?'). Lines
// of the authored text are separated by line feeds, which the script language accepts.

#include <windows.h>

#include <string>
#include <vector>

namespace pontis::test {

// The text in the system's code page.
inline std::string Narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
  return narrow;
}

// Replaces the whole line holding marker by text; false when there is no such line.
inline bool ReplaceMarkerLine(std::string* script, const std::string& marker, const std::string& text) {
  const size_t at = script->find(marker);
  if (at == std::string::npos) return false;
  size_t end = script->find('\n', at);
  end = end == std::string::npos ? script->size() : end + 1;
  script->replace(at, end - at, text);
  return true;
}

// The host test with the line in it; empty when the template lacks a marker.
inline std::string ComposeHostScript(const std::string& scriptTemplate, const std::wstring& line,
                                     const std::vector<std::wstring>& variables = {}) {
  std::wstring printing;
  for (const std::wstring& name : variables) printing += L"WScript.Echo \"variable " + name + L" = \" & " + name + L"\r\n";
  std::string script = scriptTemplate;
  if (!ReplaceMarkerLine(&script, "'@AUTHORED LINE@", Narrow(line + L"\r\n")) ||
      !ReplaceMarkerLine(&script, "'@PRINT VARIABLES@", Narrow(printing))) {
    return std::string();
  }
  return script;
}

}  // namespace pontis::test
