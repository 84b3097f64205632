#include "reporting/password_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pontis {
namespace {

constexpr std::wstring_view kPrefix = L"dpapi:";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The output blob of CryptProtectData / CryptUnprotectData, freed with LocalFree. The
// contents are wiped first, since a decrypted blob holds the password.
struct LocalBlobTraits {
  using Type = DATA_BLOB;
  static Type Empty() noexcept { return DATA_BLOB{}; }
  static bool IsValid(const Type& blob) noexcept { return blob.pbData != nullptr; }
  static void Free(Type blob) noexcept {
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};
using LocalBlob = UniqueHandle<LocalBlobTraits>;

// Names this use of the data protection: a blob protected by another program, or by this
// module for another purpose, does not decrypt here.
constexpr std::wstring_view kEntropyConstant = L"Pontis KovrinReportWrapper password 1";

void AppendUnits(std::vector<BYTE>* bytes, std::wstring_view text) {
  const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
  bytes->insert(bytes->end(), data, data + text.size() * sizeof(wchar_t));
}

// The constant, then each value of the binding after its length (four bytes, little
// endian, in UTF-16 units), so that no two bindings give the same entropy.
std::vector<BYTE> EntropyOf(const PasswordBinding& binding) {
  std::vector<BYTE> entropy;
  AppendUnits(&entropy, kEntropyConstant);
  for (std::wstring_view value : {binding.server, binding.database, binding.user}) {
    const std::uint32_t length = static_cast<std::uint32_t>(value.size());
    for (int shift = 0; shift < 32; shift += 8) entropy.push_back(static_cast<BYTE>(length >> shift));
    AppendUnits(&entropy, value);
  }
  return entropy;
}

std::wstring Base64(const BYTE* data, size_t size) {
  std::wstring text;
  text.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const size_t left = size - i;
    const unsigned group = (unsigned{data[i]} << 16) | (left > 1 ? unsigned{data[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{data[i + 2]} : 0u);
    text += static_cast<wchar_t>(kAlphabet[(group >> 18) & 63]);
    text += static_cast<wchar_t>(kAlphabet[(group >> 12) & 63]);
    text += left > 1 ? static_cast<wchar_t>(kAlphabet[(group >> 6) & 63]) : L'=';
    text += left > 2 ? static_cast<wchar_t>(kAlphabet[group & 63]) : L'=';
  }
  return text;
}

int Base64Digit(wchar_t c) noexcept {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  return -1;
}

// Strict standard base64 with padding; nothing when the text is not exactly that.
std::optional<std::vector<BYTE>> FromBase64(std::wstring_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // '=' may only stand in the last one or two places of the last group.
  const size_t padding = text.back() != L'=' ? 0 : text[text.size() - 2] == L'=' ? 2 : 1;
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const wchar_t c = text[i + k];
      int digit = 0;
      if (c == L'=') {
        if (!last || k < 4 - padding) return std::nullopt;
      } else {
        digit = Base64Digit(c);
        if (digit < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<BYTE>(group >> 16));
    if (!last || padding < 2) bytes.push_back(static_cast<BYTE>(group >> 8));
    if (!last || padding < 1) bytes.push_back(static_cast<BYTE>(group));
  }
  return bytes;
}

}  // namespace

std::wstring ProtectPassword(std::wstring_view password, const PasswordBinding& binding) {
  if (password.empty()) return std::wstring();
  DATA_BLOB plain{};
  plain.cbData = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  // Read only: the system does not write to the input blob.
  plain.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
  std::vector<BYTE> entropyBytes = EntropyOf(binding);
  DATA_BLOB entropy{static_cast<DWORD>(entropyBytes.size()), entropyBytes.data()};
  LocalBlob encrypted;
  if (!CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        encrypted.receive())) {
    return std::wstring();
  }
  return std::wstring(kPrefix) + Base64(encrypted.get().pbData, encrypted.get().cbData);
}

std::wstring UnprotectPassword(std::wstring_view text, const PasswordBinding& binding) {
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::wstring(text);
  std::optional<std::vector<BYTE>> bytes = FromBase64(text.substr(kPrefix.size()));
  if (!bytes) return std::wstring(text);
  DATA_BLOB encrypted{};
  encrypted.cbData = static_cast<DWORD>(bytes->size());
  encrypted.pbData = bytes->data();
  std::vector<BYTE> entropyBytes = EntropyOf(binding);
  DATA_BLOB entropy{static_cast<DWORD>(entropyBytes.size()), entropyBytes.data()};
  LocalBlob plain;
  if (!CryptUnprotectData(&encrypted, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          plain.receive()) ||
      plain.get().cbData % sizeof(wchar_t) != 0) {
    return std::wstring(text);
  }
  std::wstring password(plain.get().cbData / sizeof(wchar_t), L'\0');
  if (!password.empty()) std::memcpy(&password[0], plain.get().pbData, plain.get().cbData);
  return password;
}

SecretBstr MakeSecretBstr(std::wstring& text) {
  SecretBstr secret(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  if (!secret) throw std::bad_alloc();
  return secret;
}

}  // namespace pontis
