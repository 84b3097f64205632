#include "support/com/dispatch.h"

#include <vector>

#include "support/com/owners.h"
#include "support/unique_handle.h"

namespace pontis {
namespace {

// Owners for the descriptions handed out by ITypeInfo, given back to the type information
// that handed them out.
struct FuncDescTraits {
  using Type = FUNCDESC*;
  ITypeInfo* info = nullptr;  // not counted: the description's owner keeps it alive
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type desc) noexcept { return desc != nullptr; }
  void Free(Type desc) noexcept { info->ReleaseFuncDesc(desc); }
};
using FuncDesc = UniqueHandle<FuncDescTraits>;

struct TypeAttrTraits {
  using Type = TYPEATTR*;
  ITypeInfo* info = nullptr;  // not counted, as above
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type attr) noexcept { return attr != nullptr; }
  void Free(Type attr) noexcept { info->ReleaseTypeAttr(attr); }
};
using TypeAttr = UniqueHandle<TypeAttrTraits>;

// The attributes of info; empty when it cannot give them.
TypeAttr AttrOf(ITypeInfo* info) noexcept {
  TypeAttr attr(nullptr, TypeAttrTraits{info});
  if (FAILED(info->GetTypeAttr(attr.receive()))) static_cast<void>(attr.release());
  return attr;
}

// The vtable view of a dual interface (TKIND_INTERFACE) from its dispatch view.
HRESULT GetVtableInfo(REFIID iid, ComPtr<ITypeInfo>* out) {
  ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(GetModuleTypeInfo(iid, info.receive()));
  HREFTYPE ref = 0;
  if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref))) {
    return info->GetRefTypeInfo(ref, out->receive());
  }
  *out = info;
  return S_OK;
}

struct Method {
  ComPtr<ITypeInfo> owner;  // the interface that declares it (resolves its user types)
  FuncDesc desc;
  int slot = 0;
};

// Finds the method with dispatch id id that answers one of the invoke flags, walking the
// interface chain down to IDispatch; the vtable slot counts from the chain's base.
HRESULT FindMethod(REFIID iid, DISPID id, WORD flags, Method* method) {
  ComPtr<ITypeInfo> current;
  RETURN_IF_FAILED(GetVtableInfo(iid, &current));
  std::vector<ComPtr<ITypeInfo>> chain;  // most derived first
  int baseSlot = 3;
  for (;;) {
    const TypeAttr attr = AttrOf(current.get());
    RETURN_HR_IF(E_UNEXPECTED, !attr);
    if (IsEqualGUID(attr->guid, IID_IDispatch)) {
      baseSlot = 7;
      break;
    }
    if (IsEqualGUID(attr->guid, IID_IUnknown)) break;
    chain.push_back(current);
    if (attr->cImplTypes == 0) break;
    HREFTYPE ref = 0;
    RETURN_IF_FAILED(current->GetRefTypeOfImplType(0, &ref));
    ComPtr<ITypeInfo> base;
    RETURN_IF_FAILED(current->GetRefTypeInfo(ref, base.receive()));
    current = base;
  }
  int slot = baseSlot;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TypeAttr attr = AttrOf(it->get());
    RETURN_HR_IF(E_UNEXPECTED, !attr);
    for (UINT i = 0; i < attr->cFuncs; ++i, ++slot) {
      FuncDesc desc(nullptr, FuncDescTraits{it->get()});
      RETURN_IF_FAILED((*it)->GetFuncDesc(i, desc.receive()));
      if (desc->memid != id) continue;
      if ((desc->invkind & flags) == 0) continue;
      method->owner = *it;
      method->desc = std::move(desc);
      method->slot = slot;
      return S_OK;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The automation type a parameter of type desc travels as: enums become VT_I4, aliases
// are followed, and VT_INT/VT_UINT become VT_I4/VT_UI4.
HRESULT ResolveType(ITypeInfo* owner, const TYPEDESC& desc, VARTYPE* vt) {
  if (desc.vt == VT_USERDEFINED) {
    ComPtr<ITypeInfo> ref;
    RETURN_IF_FAILED(owner->GetRefTypeInfo(desc.hreftype, ref.receive()));
    const TypeAttr attr = AttrOf(ref.get());
    RETURN_HR_IF(E_UNEXPECTED, !attr);
    switch (attr->typekind) {
      case TKIND_ENUM:
        *vt = VT_I4;
        return S_OK;
      case TKIND_ALIAS:
        return ResolveType(ref.get(), attr->tdescAlias, vt);
      case TKIND_DISPATCH:
        *vt = VT_DISPATCH;
        return S_OK;
      default:
        *vt = VT_UNKNOWN;
        return S_OK;
    }
  }
  switch (desc.vt) {
    case VT_INT:
      *vt = VT_I4;
      return S_OK;
    case VT_UINT:
      *vt = VT_UI4;
      return S_OK;
    case VT_HRESULT:
      *vt = VT_ERROR;
      return S_OK;
    default:
      *vt = desc.vt;
      return S_OK;
  }
}

// One argument of the call as DispCallFunc takes it, with the storage behind it.
struct CallArg {
  VARTYPE vt = VT_EMPTY;    // how DispCallFunc pushes it
  Variant value;            // the pushed value (or pointer, as VT_BYREF)
  Variant local;            // storage an out pointer points at
  VARIANT* writeBack = nullptr;  // the caller's variable that receives local afterwards
  bool isRetval = false;
  VARTYPE pointee = VT_EMPTY;
  VARIANT* direct = nullptr;  // the caller's own argument, pushed as it is (not owned)
};

void SetPointer(CallArg& arg, void* pointer) {
  arg.vt = VT_BYREF | VT_UI1;
  V_VT(arg.value.get()) = VT_BYREF | VT_UI1;
  V_BYREF(arg.value.get()) = pointer;
}

// Address of the storage of local for a pointer of type pointee*.
void* StorageOf(VARIANT* local, VARTYPE pointee) {
  if (pointee == VT_VARIANT) return local;
  return &V_I4(local);  // every member of the value union starts here
}

// Prepares an [out] or [in,out] pointer parameter from the caller's argument (or none).
HRESULT PreparePointer(CallArg& arg, VARTYPE pointee, USHORT paramFlags, VARIANT* source) {
  arg.pointee = pointee;
  const bool in = (paramFlags & PARAMFLAG_FIN) != 0;
  VARIANT* local = arg.local.get();
  ZeroMemory(local, sizeof(*local));  // a callee that writes nothing leaves a null value
  if (source && V_VT(source) == (VT_BYREF | pointee) && pointee != VT_VARIANT) {
    // A typed reference of the declared type: the callee writes straight into it.
    if (!in && pointee == VT_BSTR && *V_BSTRREF(source)) {
      SysFreeString(*V_BSTRREF(source));
      *V_BSTRREF(source) = nullptr;
    }
    SetPointer(arg, V_BYREF(source));
    return S_OK;
  }
  VARIANT* target = nullptr;
  if (source && V_VT(source) == (VT_BYREF | VT_VARIANT)) target = V_VARIANTREF(source);
  if (pointee == VT_VARIANT) {
    if (in && target) RETURN_IF_FAILED(VariantCopy(local, target));
    if (in && !target && source) RETURN_IF_FAILED(VariantCopy(local, source));
  } else {
    VARIANT* from = target ? target : source;
    if (in && from && V_VT(from) != VT_EMPTY) {
      RETURN_IF_FAILED(VariantChangeType(local, from, 0, pointee));
    } else {
      V_VT(local) = pointee;  // zeroed storage of the declared type
    }
  }
  arg.writeBack = target;
  SetPointer(arg, StorageOf(local, pointee));
  return S_OK;
}

// Moves an out value into a script variable or the call's result.
void MoveOut(CallArg& arg, VARIANT* destination) {
  VARIANT* local = arg.local.get();
  if (arg.pointee != VT_VARIANT) V_VT(local) = arg.pointee;
  if (V_VT(local) == VT_INT) V_VT(local) = VT_I4;
  if (V_VT(local) == VT_UINT) V_VT(local) = VT_UI4;
  VariantClear(destination);
  *destination = *local;
  VariantInit(local);
}

HRESULT PrepareValue(CallArg& arg, VARTYPE vt, VARIANT* source) {
  if (V_VT(source) == vt && vt != VT_VARIANT) {
    // Already of the declared type: passed unchanged, as the caller made it (a null BSTR
    // stays null).
    arg.vt = vt;
    arg.direct = source;
    return S_OK;
  }
  if (vt == VT_VARIANT) {
    arg.vt = VT_VARIANT;
    return VariantCopy(arg.value.get(), source);
  }
  arg.vt = vt;
  return VariantChangeType(arg.value.get(), source, 0, vt);
}

// The trailing arguments of a [vararg] call, in script order.
HRESULT PackVarargs(const std::vector<VARIANT*>& trailing, SafeArray* packed) {
  *packed = SafeArray::OfVariants(static_cast<ULONG>(trailing.size()));
  VariantArrayAccess elements(packed->get());
  RETURN_IF_FAILED(elements.status());
  for (ULONG i = 0; i < trailing.size(); ++i) {
    VARIANT* source = trailing[i];
    if (V_VT(source) & VT_BYREF) {
      elements[i] = *source;  // the reference itself: writes reach the caller's variable
    } else {
      RETURN_IF_FAILED(VariantCopy(&elements[i], source));
    }
  }
  return S_OK;
}

HRESULT FillException(HRESULT hr, EXCEPINFO* excepInfo) {
  if (!excepInfo) return hr;
  ZeroMemory(excepInfo, sizeof(*excepInfo));
  excepInfo->scode = hr;
  ComPtr<IErrorInfo> error;
  if (GetErrorInfo(0, error.receive()) == S_OK && error) {
    error->GetDescription(&excepInfo->bstrDescription);
    error->GetSource(&excepInfo->bstrSource);
    error->GetHelpFile(&excepInfo->bstrHelpFile);
    error->GetHelpContext(&excepInfo->dwHelpContext);
  }
  return DISP_E_EXCEPTION;
}

// The rgvarg index given for an argument that is not one of the caller's.
constexpr UINT kNoArgument = static_cast<UINT>(-1);

// A by-reference argument whose pointer is null (also behind a VT_BYREF|VT_VARIANT): it
// cannot be read or written, so it does not fit any parameter.
bool HasNullReference(const VARIANT& v) noexcept {
  if (!(V_VT(&v) & VT_BYREF)) return false;
  if (!V_BYREF(&v)) return true;
  return V_VT(&v) == (VT_BYREF | VT_VARIANT) && (V_VT(V_VARIANTREF(&v)) & VT_BYREF) && !V_BYREF(V_VARIANTREF(&v));
}

// The caller's arguments bound to the method's parameters, ready for DispCallFunc.
struct Binding {
  std::vector<CallArg> args;
  SafeArray packed;  // the trailing arguments of a [vararg] method
};

// Where each parameter's argument is in rgvarg: positional argument p (script order) is
// rgvarg[argCount - 1 - p]; named ones carry their parameter position.
class ArgumentMap {
 public:
  explicit ArgumentMap(const DISPPARAMS& params) noexcept
      : params_(params), positional_(params.cArgs - params.cNamedArgs) {}

  UINT positional() const noexcept { return positional_; }
  UINT IndexOfPositional(UINT p) const noexcept { return params_.cArgs - 1 - p; }

  // The argument for parameter index, or null; *rgIndex receives its place in rgvarg.
  VARIANT* Find(int index, UINT* rgIndex) const noexcept {
    if (static_cast<UINT>(index) < positional_) {
      *rgIndex = IndexOfPositional(static_cast<UINT>(index));
      return &params_.rgvarg[*rgIndex];
    }
    for (UINT k = 0; k < params_.cNamedArgs; ++k) {
      if (params_.rgdispidNamedArgs[k] == index) {
        *rgIndex = k;
        return &params_.rgvarg[k];
      }
    }
    *rgIndex = kNoArgument;
    return nullptr;
  }

 private:
  const DISPPARAMS& params_;
  UINT positional_;
};

// The method's parameter layout as the binding needs it.
struct ParamLayout {
  int count = 0;         // every parameter, [out,retval] included
  int lastInput = -1;    // the last one a caller may pass
  int vararg = -1;       // the [vararg] array, or -1
  int fixedInputs = 0;   // the inputs before the [vararg] array
};

ParamLayout LayoutOf(const FUNCDESC& desc) noexcept {
  ParamLayout layout;
  layout.count = desc.cParams;
  const bool hasRetval =
      layout.count > 0 && (desc.lprgelemdescParam[layout.count - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
  layout.lastInput = hasRetval ? layout.count - 2 : layout.count - 1;
  layout.vararg = desc.cParamsOpt == -1 ? layout.lastInput : -1;
  layout.fixedInputs = layout.vararg >= 0 ? layout.vararg : layout.lastInput + 1;
  return layout;
}

// Checks the shape of the call before any value is looked at: named arguments, counts, and
// references that point nowhere. *argIndex names the argument at fault.
HRESULT CheckArguments(const FUNCDESC& desc, const ParamLayout& layout, const DISPPARAMS& params,
                       const ArgumentMap& map, UINT* argIndex) {
  RETURN_HR_IF(E_INVALIDARG, params.cNamedArgs > params.cArgs || (params.cArgs && !params.rgvarg) ||
                                 (params.cNamedArgs && !params.rgdispidNamedArgs));
  for (UINT k = 0; k < params.cNamedArgs; ++k) {
    const DISPID named = params.rgdispidNamedArgs[k];
    bool taken = named >= 0 && static_cast<UINT>(named) < map.positional();  // also given by position
    for (UINT earlier = 0; earlier < k && !taken; ++earlier) taken = params.rgdispidNamedArgs[earlier] == named;
    if (named < 0 || named > layout.lastInput || named == layout.vararg || taken) {
      *argIndex = k;
      return DISP_E_PARAMNOTFOUND;
    }
  }
  RETURN_HR_IF(DISP_E_BADPARAMCOUNT, layout.vararg < 0 && map.positional() > static_cast<UINT>(layout.fixedInputs));
  // Counts first: a missing argument is reported as such, not as a value of the wrong type.
  for (int i = 0; i < layout.fixedInputs; ++i) {
    UINT unused = 0;
    const USHORT paramFlags = desc.lprgelemdescParam[i].paramdesc.wParamFlags;
    if (!(paramFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) && !map.Find(i, &unused)) return DISP_E_BADPARAMCOUNT;
  }
  for (UINT k = 0; k < params.cArgs; ++k) {
    if (HasNullReference(params.rgvarg[k])) {
      *argIndex = k;
      return DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

// A typed [out] or [in,out] parameter takes a reference of its declared type, a
// VT_BYREF|VT_VARIANT variable, or a value (JScript passes everything by value; the result
// then has nowhere to go). A reference of another type would take the result into memory of
// the wrong type, or lose it: it does not fit.
bool FitsPointer(const VARIANT* source, VARTYPE pointee) noexcept {
  if (!source || !(V_VT(source) & VT_BYREF)) return true;
  return V_VT(source) == (VT_BYREF | pointee) || V_VT(source) == (VT_BYREF | VT_VARIANT);
}

HRESULT BindParameter(const Method& method, int i, const ParamLayout& layout, const ArgumentMap& map,
                      Binding* binding, UINT* argIndex) {
  const FUNCDESC* desc = method.desc.get();
  CallArg& arg = binding->args[i];
  const ELEMDESC& elem = desc->lprgelemdescParam[i];
  const USHORT paramFlags = elem.paramdesc.wParamFlags;
  if (i == layout.vararg) {
    std::vector<VARIANT*> trailing;
    UINT unused = 0;
    for (UINT p = static_cast<UINT>(layout.vararg); p < map.positional(); ++p) {
      trailing.push_back(map.Find(static_cast<int>(p), &unused));
    }
    RETURN_IF_FAILED(PackVarargs(trailing, &binding->packed));
    SetPointer(arg, binding->packed.get());
    return S_OK;
  }
  if (elem.tdesc.vt == VT_PTR) {
    VARTYPE pointee = VT_EMPTY;
    RETURN_IF_FAILED(ResolveType(method.owner.get(), *elem.tdesc.lptdesc, &pointee));
    if (paramFlags & PARAMFLAG_FRETVAL) {
      arg.isRetval = true;
      return PreparePointer(arg, pointee, PARAMFLAG_FOUT, nullptr);
    }
    VARIANT* source = map.Find(i, argIndex);
    RETURN_HR_IF(DISP_E_BADPARAMCOUNT, !source && !(paramFlags & PARAMFLAG_FOPT));
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, !FitsPointer(source, pointee));
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, FAILED(PreparePointer(arg, pointee, paramFlags, source)));
    return S_OK;
  }
  VARTYPE vt = VT_EMPTY;
  RETURN_IF_FAILED(ResolveType(method.owner.get(), elem.tdesc, &vt));
  VARIANT* source = map.Find(i, argIndex);
  Variant missing;
  if (!source) {
    RETURN_HR_IF(DISP_E_BADPARAMCOUNT, !(paramFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)));
    if ((paramFlags & PARAMFLAG_FHASDEFAULT) && elem.paramdesc.pparamdescex) {
      RETURN_IF_FAILED(VariantCopy(missing.get(), &elem.paramdesc.pparamdescex->varDefaultValue));
    } else {
      V_VT(missing.get()) = VT_ERROR;
      V_ERROR(missing.get()) = DISP_E_PARAMNOTFOUND;
    }
    source = missing.get();
  }
  if (vt == VT_SAFEARRAY) {
    VARIANT* array = V_VT(source) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(source) : source;
    RETURN_HR_IF(DISP_E_TYPEMISMATCH, !(V_VT(array) & VT_ARRAY));
    SetPointer(arg, (V_VT(array) & VT_BYREF) ? *V_ARRAYREF(array) : V_ARRAY(array));
    return S_OK;
  }
  RETURN_HR_IF(DISP_E_TYPEMISMATCH, FAILED(PrepareValue(arg, vt, source)));
  return S_OK;
}

// Binds the caller's arguments to the method's parameters. On failure *argIndex names the
// rgvarg index of the argument at fault, or is kNoArgument.
HRESULT BindArguments(const Method& method, DISPPARAMS* params, Binding* binding, UINT* argIndex) {
  *argIndex = kNoArgument;
  const ParamLayout layout = LayoutOf(*method.desc.get());
  const ArgumentMap map(*params);
  RETURN_IF_FAILED(CheckArguments(*method.desc.get(), layout, *params, map, argIndex));
  binding->args.resize(static_cast<size_t>(layout.count));
  for (int i = 0; i < layout.count; ++i) {
    *argIndex = kNoArgument;
    RETURN_IF_FAILED(BindParameter(method, i, layout, map, binding, argIndex));
  }
  *argIndex = kNoArgument;
  return S_OK;
}

// Calls the method through its vtable slot; after a success the out values go to the
// caller's variables and the result.
HRESULT CallAndWriteBack(void* self, const Method& method, Binding& binding, VARIANT* result, EXCEPINFO* excepInfo) {
  const size_t count = binding.args.size();
  std::vector<VARTYPE> types(count);
  std::vector<VARIANTARG*> values(count);
  for (size_t i = 0; i < count; ++i) {
    types[i] = binding.args[i].vt;
    values[i] = binding.args[i].direct ? binding.args[i].direct : binding.args[i].value.get();
  }
  // Error information left from an earlier call must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  Variant returned;
  RETURN_IF_FAILED(DispCallFunc(self, static_cast<ULONG_PTR>(method.slot) * sizeof(void*), CC_STDCALL, VT_ERROR,
                                static_cast<UINT>(count), types.data(), values.data(), returned.get()));
  const HRESULT hr = V_ERROR(returned.get());
  if (FAILED(hr)) return FillException(hr, excepInfo);

  for (CallArg& arg : binding.args) {
    if (arg.isRetval) {
      if (result) MoveOut(arg, result);
    } else if (arg.writeBack) {
      MoveOut(arg, arg.writeBack);
    }
  }
  return hr;
}

HRESULT Invoke(void* self, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excepInfo, UINT* argErr) {
  Method method;
  RETURN_IF_FAILED(FindMethod(iid, id, flags, &method));
  Binding binding;
  UINT argIndex = kNoArgument;
  const HRESULT bound = BindArguments(method, params, &binding, &argIndex);
  if (FAILED(bound)) {
    if (argErr && argIndex != kNoArgument && (bound == DISP_E_TYPEMISMATCH || bound == DISP_E_PARAMNOTFOUND)) {
      *argErr = argIndex;
    }
    return bound;
  }
  return CallAndWriteBack(self, method, binding, result, excepInfo);
}

}  // namespace

HRESULT InvokeDual(void* self, REFIID iid, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept {
  return ComBoundary([&]() -> HRESULT {
    RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, !IsEqualIID(riid, IID_NULL));
    RETURN_HR_IF(E_INVALIDARG, !params);
    if (result) VariantInit(result);
    return Invoke(self, iid, id, flags, params, result, excepInfo, argErr);
  });
}

HRESULT GetIDsOfNamesDual(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  return ComBoundary([&]() -> HRESULT {
    RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, !IsEqualIID(riid, IID_NULL));
    // The system's type information would read through either array, and each name,
    // unchecked.
    RETURN_HR_IF(E_POINTER, !names || !ids);
    for (UINT i = 0; i < count; ++i) RETURN_HR_IF(E_POINTER, !names[i]);
    ComPtr<ITypeInfo> info;
    RETURN_IF_FAILED(GetModuleTypeInfo(iid, info.receive()));
    return info->GetIDsOfNames(names, count, ids);
  });
}

HRESULT GetTypeInfoDual(REFIID iid, UINT index, ITypeInfo** info) noexcept {
  RETURN_IF_NULL_OUT(info);
  *info = nullptr;
  return ComBoundary([&]() -> HRESULT {
    RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
    return GetModuleTypeInfo(iid, info);
  });
}

}  // namespace pontis
