/*
 * Classifies a path by plain prefix comparison, without touching the disk.
 */
#include "engine/contracts/archeon_path.h"

namespace pontis {
namespace {

constexpr std::wstring_view kArcheonRoot = L"Subject";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool IsArcheonPath(std::wstring_view path, std::wstring_view rootName) {
  // An empty rootName must be skipped, because every path starts with empty text.
  return StartsWith(path, kArcheonRoot) || (!rootName.empty() && StartsWith(path, rootName));
}

}  // namespace pontis
