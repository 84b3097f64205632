#include "frame/com/dispatch.h"

#include <vector>

#include "frame/com/owners.h"

namespace pontis {
namespace {

// Owners for the descriptions handed out by ITypeInfo.
class FuncDesc {
 public:
  FuncDesc(ITypeInfo* info, FUNCDESC* desc) noexcept : info_(info), desc_(desc) {}
  FuncDesc(const FuncDesc&) = delete;
  FuncDesc& operator=(const FuncDesc&) = delete;
  FuncDesc(FuncDesc&& other) noexcept : info_(other.info_), desc_(std::exchange(other.desc_, nullptr)) {}
  FuncDesc& operator=(FuncDesc&& other) noexcept {
    if (this != &other) {
      reset();
      info_ = other.info_;
      desc_ = std::exchange(other.desc_, nullptr);
    }
    return *this;
  }
  ~FuncDesc() { reset(); }
  void reset() noexcept {
    if (desc_) info_->ReleaseFuncDesc(desc_);
    desc_ = nullptr;
  }
  const FUNCDESC* operator->() const noexcept { return desc_; }
  const FUNCDESC* get() const noexcept { return desc_; }

 private:
  ITypeInfo* info_;
  FUNCDESC* desc_;
};

class TypeAttr {
 public:
  explicit TypeAttr(ITypeInfo* info) noexcept : info_(info) {
    if (FAILED(info_->GetTypeAttr(&attr_))) attr_ = nullptr;
  }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
  ~TypeAttr() {
    if (attr_) info_->ReleaseTypeAttr(attr_);
  }
  const TYPEATTR* operator->() const noexcept { return attr_; }
  explicit operator bool() const noexcept { return attr_ != nullptr; }

 private:
  ITypeInfo* info_;
  TYPEATTR* attr_ = nullptr;
};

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
  FuncDesc desc{nullptr, nullptr};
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
    TypeAttr attr(current.get());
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
    TypeAttr attr(it->get());
    RETURN_HR_IF(E_UNEXPECTED, !attr);
    for (UINT i = 0; i < attr->cFuncs; ++i, ++slot) {
      FUNCDESC* raw = nullptr;
      RETURN_IF_FAILED((*it)->GetFuncDesc(i, &raw));
      FuncDesc desc(it->get(), raw);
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
    TypeAttr attr(ref.get());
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

HRESULT Invoke(void* self, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* excepInfo, UINT* argErr) {
  Method method;
  RETURN_IF_FAILED(FindMethod(iid, id, flags, &method));
  const FUNCDESC* desc = method.desc.get();
  const UINT argCount = params->cArgs;
  const UINT namedCount = params->cNamedArgs;
  RETURN_HR_IF(E_INVALIDARG, namedCount > argCount || (argCount && !params->rgvarg));
  const UINT positional = argCount - namedCount;

  const int paramCount = desc->cParams;
  const bool hasRetval =
      paramCount > 0 && (desc->lprgelemdescParam[paramCount - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
  const int lastInput = hasRetval ? paramCount - 2 : paramCount - 1;
  const int varargIndex = desc->cParamsOpt == -1 ? lastInput : -1;

  // Positional argument p (script order) is rgvarg[argCount - 1 - p]; named ones carry
  // their parameter position.
  auto positionalArg = [&](UINT p) { return &params->rgvarg[argCount - 1 - p]; };
  auto sourceFor = [&](int index, UINT* rgIndex) -> VARIANT* {
    if (static_cast<UINT>(index) < positional) {
      *rgIndex = argCount - 1 - index;
      return positionalArg(index);
    }
    for (UINT k = 0; k < namedCount; ++k) {
      if (params->rgdispidNamedArgs[k] == index) {
        *rgIndex = k;
        return &params->rgvarg[k];
      }
    }
    return nullptr;
  };
  for (UINT k = 0; k < namedCount; ++k) {
    const DISPID named = params->rgdispidNamedArgs[k];
    if (named < 0 || named > lastInput || named == varargIndex) return DISP_E_PARAMNOTFOUND;
  }
  const int fixedInputs = varargIndex >= 0 ? varargIndex : lastInput + 1;
  RETURN_HR_IF(DISP_E_BADPARAMCOUNT, varargIndex < 0 && positional > static_cast<UINT>(fixedInputs));
  // Counts first: a missing argument is reported as such, not as a value of the wrong type.
  for (int i = 0; i < fixedInputs; ++i) {
    UINT unused = 0;
    const USHORT paramFlags = desc->lprgelemdescParam[i].paramdesc.wParamFlags;
    if (!(paramFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) && !sourceFor(i, &unused)) return DISP_E_BADPARAMCOUNT;
  }

  std::vector<CallArg> args(paramCount);
  SafeArray packed;
  for (int i = 0; i < paramCount; ++i) {
    CallArg& arg = args[i];
    const ELEMDESC& elem = desc->lprgelemdescParam[i];
    const USHORT paramFlags = elem.paramdesc.wParamFlags;
    if (i == varargIndex) {
      std::vector<VARIANT*> trailing;
      for (UINT p = static_cast<UINT>(varargIndex); p < positional; ++p) trailing.push_back(positionalArg(p));
      RETURN_IF_FAILED(PackVarargs(trailing, &packed));
      SetPointer(arg, packed.get());
      continue;
    }
    if (elem.tdesc.vt == VT_PTR) {
      VARTYPE pointee = VT_EMPTY;
      RETURN_IF_FAILED(ResolveType(method.owner.get(), *elem.tdesc.lptdesc, &pointee));
      if (paramFlags & PARAMFLAG_FRETVAL) {
        arg.isRetval = true;
        RETURN_IF_FAILED(PreparePointer(arg, pointee, PARAMFLAG_FOUT, nullptr));
        continue;
      }
      UINT rgIndex = 0;
      VARIANT* source = sourceFor(i, &rgIndex);
      RETURN_HR_IF(DISP_E_BADPARAMCOUNT, !source && !(paramFlags & PARAMFLAG_FOPT));
      const HRESULT hr = PreparePointer(arg, pointee, paramFlags, source);
      if (FAILED(hr)) {
        if (argErr) *argErr = rgIndex;
        return DISP_E_TYPEMISMATCH;
      }
      continue;
    }
    VARTYPE vt = VT_EMPTY;
    RETURN_IF_FAILED(ResolveType(method.owner.get(), elem.tdesc, &vt));
    UINT rgIndex = 0;
    VARIANT* source = sourceFor(i, &rgIndex);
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
      if (!(V_VT(array) & VT_ARRAY)) {
        if (argErr) *argErr = rgIndex;
        return DISP_E_TYPEMISMATCH;
      }
      SetPointer(arg, (V_VT(array) & VT_BYREF) ? *V_ARRAYREF(array) : V_ARRAY(array));
      continue;
    }
    if (FAILED(PrepareValue(arg, vt, source))) {
      if (argErr) *argErr = rgIndex;
      return DISP_E_TYPEMISMATCH;
    }
  }

  std::vector<VARTYPE> types(paramCount);
  std::vector<VARIANTARG*> values(paramCount);
  for (int i = 0; i < paramCount; ++i) {
    types[i] = args[i].vt;
    values[i] = args[i].direct ? args[i].direct : args[i].value.get();
  }
  // Error information left from an earlier call must not be taken for this call's.
  SetErrorInfo(0, nullptr);
  Variant returned;
  RETURN_IF_FAILED(DispCallFunc(self, static_cast<ULONG_PTR>(method.slot) * sizeof(void*), CC_STDCALL, VT_ERROR,
                                static_cast<UINT>(paramCount), types.data(), values.data(), returned.get()));
  const HRESULT hr = V_ERROR(returned.get());
  if (FAILED(hr)) return FillException(hr, excepInfo);

  for (CallArg& arg : args) {
    if (arg.isRetval) {
      if (result) MoveOut(arg, result);
    } else if (arg.writeBack) {
      MoveOut(arg, arg.writeBack);
    }
  }
  return hr;
}

}  // namespace

HRESULT InvokeDual(void* self, REFIID iid, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept {
  RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, !IsEqualIID(riid, IID_NULL));
  RETURN_HR_IF(E_INVALIDARG, !params);
  if (result) VariantInit(result);
  return ComBoundary([&] { return Invoke(self, iid, id, flags, params, result, excepInfo, argErr); });
}

HRESULT GetIDsOfNamesDual(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, !IsEqualIID(riid, IID_NULL));
  ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(GetModuleTypeInfo(iid, info.receive()));
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT GetTypeInfoDual(REFIID iid, UINT index, ITypeInfo** info) noexcept {
  RETURN_IF_NULL_OUT(info);
  *info = nullptr;
  RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
  return GetModuleTypeInfo(iid, info);
}

}  // namespace pontis
