#include "reporting/password_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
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
class LocalBlob {
 public:
  LocalBlob() noexcept = default;
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;
  LocalBlob(LocalBlob&& other) noexcept : blob_(std::exchange(other.blob_, DATA_BLOB{})) {}
  LocalBlob& operator=(LocalBlob&& other) noexcept {
    if (this != &other) {
      reset();
      blob_ = std::exchange(other.blob_, DATA_BLOB{});
    }
    return *this;
  }
  ~LocalBlob() { reset(); }

  const BYTE* data() const noexcept { return blob_.pbData; }
  DWORD size() const noexcept { return blob_.cbData; }
  // Frees the current blob; the address is for the system call to fill.
  DATA_BLOB* receive() noexcept {
    reset();
    return &blob_;
  }
  void reset() noexcept {
    if (blob_.pbData) {
      SecureZeroMemory(blob_.pbData, blob_.cbData);
      LocalFree(blob_.pbData);
    }
    blob_ = DATA_BLOB{};
  }

 private:
  DATA_BLOB blob_{};
};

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

std::wstring ProtectPassword(std::wstring_view password) {
  if (password.empty()) return std::wstring();
  DATA_BLOB plain{};
  plain.cbData = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  // Read only: the system does not write to the input blob.
  plain.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()));
  LocalBlob encrypted;
  if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        encrypted.receive())) {
    return std::wstring();
  }
  return std::wstring(kPrefix) + Base64(encrypted.data(), encrypted.size());
}

std::wstring UnprotectPassword(std::wstring_view text) {
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::wstring(text);
  std::optional<std::vector<BYTE>> bytes = FromBase64(text.substr(kPrefix.size()));
  if (!bytes) return std::wstring(text);
  DATA_BLOB encrypted{};
  encrypted.cbData = static_cast<DWORD>(bytes->size());
  encrypted.pbData = bytes->data();
  LocalBlob plain;
  if (!CryptUnprotectData(&encrypted, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          plain.receive()) ||
      plain.size() % sizeof(wchar_t) != 0) {
    return std::wstring(text);
  }
  std::wstring password(plain.size() / sizeof(wchar_t), L'\0');
  if (!password.empty()) std::memcpy(&password[0], plain.data(), plain.size());
  return password;
}

}  // namespace pontis
