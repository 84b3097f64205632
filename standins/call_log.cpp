#include "standins/call_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/com/owners.h"

namespace pontis::standins {

std::string Render(const Call& call) {
  std::wstring line(call.op.begin(), call.op.end());
  line += L'(';
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) line += L", ";
    line += L'"';
    line += call.args[i];
    line += L'"';
  }
  line += L')';
  return Utf8(line);
}

void PrintTo(const Call& call, std::ostream* out) { *out << Render(call); }

// A forbidden call is still appended to calls_, so order and counts stay complete. The copy for
// unexpected_ has to be taken before the move.
void CallLog::Record(Call call) {
  if (IsForbidden(call.op)) {
    ADD_FAILURE() << "call that must not happen: " << standins::Render(call);
    unexpected_.push_back(call);
  }
  calls_.push_back(std::move(call));
}

size_t CallLog::Count(std::string_view op) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; }));
}

// Each match that is passed over lowers nth: for A, B, A and nth 1, the first A brings it to 0 and
// the second is returned. The pointer leads into calls_, so a later Record or Clear can invalidate
// it.
const Call* CallLog::Find(std::string_view op, size_t nth) const {
  for (const Call& c : calls_) {
    if (c.op != op) continue;
    if (nth == 0) return &c;
    --nth;
  }
  return nullptr;
}

const Call* CallLog::Last(std::string_view op) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->op == op) return &*it;
  }
  return nullptr;
}

std::vector<std::string> CallLog::Ops() const {
  std::vector<std::string> ops;
  for (const Call& c : calls_) ops.push_back(c.op);
  return ops;
}

std::string CallLog::Render() const {
  std::string text;
  for (const Call& c : calls_) {
    // The qualifier is needed: inside the class, plain Render means the member, which hides the
    // free function.
    text += standins::Render(c);
    text += '\n';
  }
  return text;
}

void CallLog::Forbid(std::string op) {
  if (!IsForbidden(op)) forbidden_.push_back(std::move(op));
}

bool CallLog::IsForbidden(std::string_view op) const {
  return std::find(forbidden_.begin(), forbidden_.end(), op) != forbidden_.end();
}

std::wstring BstrText(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : L""; }

std::wstring WideText(const wchar_t* text) { return text ? text : L""; }

std::wstring Num(long value) { return std::to_wstring(value); }

namespace {

std::wstring RenderArray(SAFEARRAY* array, VARTYPE element_type) {
  if (!array || SafeArrayGetDim(array) != 1) return L"(array)";
  // These start values describe an empty range, so the result is [] if the bounds cannot be read.
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::wstring text = L"[";
  for (LONG i = lower; i <= upper; ++i) {
    if (i > lower) text += L", ";
    Variant element;
    if (element_type == VT_VARIANT) {
      SafeArrayGetElement(array, &i, element.receive());
    } else if (element_type == VT_BSTR) {
      BSTR b = nullptr;
      SafeArrayGetElement(array, &i, &b);
      V_VT(element.get()) = VT_BSTR;
      V_BSTR(element.get()) = b;
    } else {
      // Elements of other types are not read: three longs give [?, ?, ?].
      text += L"?";
      continue;
    }
    const bool quote = element.type() == VT_BSTR;
    if (quote) text += L'"';
    text += RenderVariant(element.get());
    if (quote) text += L'"';
  }
  return text + L"]";
}

}  // namespace

std::wstring RenderVariant(const VARIANT* value) {
  if (!value) return L"(null)";
  const VARTYPE vt = V_VT(value);
  if (vt == (VT_BYREF | VT_VARIANT)) return L"&" + RenderVariant(V_VARIANTREF(value));
  if (vt & VT_ARRAY) {
    SAFEARRAY* array = (vt & VT_BYREF) ? *V_ARRAYREF(value) : V_ARRAY(value);
    return RenderArray(array, vt & VT_TYPEMASK);
  }
  switch (vt) {
    case VT_EMPTY:
      return L"(empty)";
    case VT_NULL:
      return L"(VT_NULL)";
    case VT_BSTR:
      return BstrText(V_BSTR(value));
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return L"(object)";
    default:
      break;
  }
  Variant text;
  // Converts into a separate variant, so the argument stays unchanged. The conversion follows
  // references itself; a reference to the long 7 gives &7.
  if (SUCCEEDED(VariantChangeType(text.get(), const_cast<VARIANT*>(value), 0, VT_BSTR))) {
    return ((vt & VT_BYREF) ? L"&" : L"") + BstrText(V_BSTR(text.get()));
  }
  return L"(vt " + std::to_wstring(vt) + L")";
}

std::string Utf8(std::wstring_view text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text must not reach it.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

}  // namespace pontis::standins
