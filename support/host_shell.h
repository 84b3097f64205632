#pragma once
// The host shell service, a class of the host installation created in process: host-styled
// message boxes and installation values. It sits here, below everything else, because the
// host message box of this folder is its only caller; the host's other interfaces are in
// engine/contracts/host.h, which includes this one. Only the vtable slot and the argument
// list of an operation are binding; slots 0-2 are IUnknown's.

#include <oaidl.h>
#include <unknwn.h>
#include <windows.h>

#ifndef PONTIS_RESERVED_SLOT
// A slot whose operation no caller uses. It exists only to keep the named slots in place.
#define PONTIS_RESERVED_SLOT(nn) virtual HRESULT STDMETHODCALLTYPE Reserved##nn() = 0
#endif

inline constexpr CLSID CLSID_HostShellService = {
    0x479B30A8, 0x93C1, 0x11D4, {0x8E, 0xBA, 0x00, 0x01, 0x02, 0x2C, 0x36, 0x70}};
inline constexpr IID IID_IHostShell = {
    0xF571BD5D, 0xE778, 0x11D3, {0x8E, 0xE0, 0x00, 0x50, 0xDA, 0x4F, 0x35, 0xE9}};

// With <shlwapi.h> included, ShellMessageBox is renamed by a macro on both sides alike, which
// leaves the slot unchanged.
struct IHostShell : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ PONTIS_RESERVED_SLOT(04);
  /* 05 */ PONTIS_RESERVED_SLOT(05);
  /* 06 */ PONTIS_RESERVED_SLOT(06);
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ PONTIS_RESERVED_SLOT(08);
  /* 09 */ virtual HRESULT STDMETHODCALLTYPE GetShellValue(BSTR name, VARIANT* value) = 0;
  /* 10 */ virtual HRESULT STDMETHODCALLTYPE ShellMessageBox(long, BSTR text, long style, long, long, BSTR caption, long* result) = 0;
};
