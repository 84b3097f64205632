#pragma once
// The Archeon password as it stands in a snapshot page: encrypted for the current Windows
// user, so that the page never holds it in plain form, and turned back by the report opener.

#include <string>
#include <string_view>

namespace pontis {

// Empty for an empty password. Otherwise "dpapi:" followed by the standard base64 of the
// password's UTF-16 bytes encrypted with CryptProtectData (no entropy, no prompt); the text
// needs no escaping inside a double-quoted script string. Empty as well when the system
// cannot encrypt, so that a failure never puts the plain password into a page.
std::wstring ProtectPassword(std::wstring_view password);

// The password back from the text ProtectPassword wrote. Any other text comes back
// unchanged: empty, a plain password (pages written without protection), a malformed
// form, or one that does not decrypt for the current user.
std::wstring UnprotectPassword(std::wstring_view text);

}  // namespace pontis
