#pragma once
// The Archeon password as it stands in a snapshot page: encrypted for the current Windows
// user and bound to the connection it was written for, so that the page never holds it in
// plain form and the report opener gives it back only to that connection.

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "support/unique_handle.h"

namespace pontis {

// The connection a password is protected for: the server, database and user that the page
// passes to the report opener beside it.
struct PasswordBinding {
  std::wstring_view server;
  std::wstring_view database;
  std::wstring_view user;
};

// Empty for an empty password. Otherwise "dpapi:" followed by the standard base64 of the
// password's UTF-16 bytes encrypted with CryptProtectData (no prompt) with an entropy made
// of a constant of the module and the three values of binding; the text needs no escaping
// inside a double-quoted script string. Empty as well when the system cannot encrypt, so
// that a failure never puts the plain password into a page.
std::wstring ProtectPassword(std::wstring_view password, const PasswordBinding& binding);

// The password back from the text ProtectPassword wrote for the same binding. Any other
// text comes back unchanged: empty, a plain password (pages written without protection), a
// malformed form, one written for another connection (another server, database or user),
// or one that does not decrypt for the current user.
std::wstring UnprotectPassword(std::wstring_view text, const PasswordBinding& binding);

// A BSTR that holds a password in the clear: its characters are wiped before it is freed.
struct SecretBstrTraits {
  using Type = BSTR;
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type b) noexcept { return b != nullptr; }
  static void Free(Type b) noexcept {
    SecureZeroMemory(b, SysStringByteLen(b));
    SysFreeString(b);
  }
};
using SecretBstr = UniqueHandle<SecretBstrTraits>;

// A SecretBstr copy of text; the source text is wiped. Throws std::bad_alloc.
SecretBstr MakeSecretBstr(std::wstring& text);

}  // namespace pontis
