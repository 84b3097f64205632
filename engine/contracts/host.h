#pragma once
// The host's interfaces as the module calls them, and the module's own interfaces as the host
// calls them. Only the vtable slot and the argument list of an operation are binding: every
// unnamed slot holds a placeholder, so that each named operation lands on its slot. The slot
// number is written before each line; slots 0-2 are IUnknown's.
//
// Conventions of every operation: texts in are BSTRs unless typed `const wchar_t*` (a null
// text reads as empty), out texts are allocated by the callee and freed by the caller,
// integers are 32-bit long, 16-bit values short.

#include <oaidl.h>
#include <unknwn.h>
#include <windows.h>

#ifndef PONTIS_RESERVED_SLOT
// A slot whose operation no caller uses. It exists only to keep the named slots in place.
#define PONTIS_RESERVED_SLOT(nn) virtual HRESULT STDMETHODCALLTYPE Reserved##nn() = 0
#endif

// The host shell service (CLSID_HostShellService, IHostShell) is declared beside the host
// message box, its only caller, at the bottom of the module.
#include "support/host_shell.h"

// ---- Host objects ----

inline constexpr IID IID_IObjectRack = {
    0xA44D3311, 0x9D60, 0x11D1, {0x9A, 0xAA, 0x00, 0x80, 0xC8, 0x2A, 0x2A, 0x88}};
inline constexpr IID IID_IFileLocator = {
    0x47FA2396, 0x4358, 0x47B5, {0x8C, 0xCA, 0x70, 0xAB, 0xC0, 0x89, 0x44, 0x35}};
inline constexpr IID IID_ITestOptions = {
    0x09F864E3, 0x8474, 0x11D3, {0xA8, 0x6C, 0x00, 0x10, 0x4B, 0x3D, 0xED, 0xFC}};
inline constexpr IID IID_IArcheonManager = {
    0xEE4DA084, 0x3591, 0x49E9, {0xBF, 0xDC, 0x5B, 0xF0, 0x43, 0xFA, 0x20, 0x95}};
inline constexpr IID IID_ITestReport = {
    0xE718DC21, 0x4AE9, 0x11D2, {0x8E, 0x44, 0x00, 0x60, 0x08, 0x71, 0xA9, 0xF1}};
// Obtained by QueryInterface from the host's Archeon manager object.
inline constexpr IID IID_ITestOpenDialog = {
    0x974CFDC5, 0x9D86, 0x4FFA, {0xB0, 0xFE, 0xA8, 0x95, 0xE6, 0x88, 0xA1, 0xF6}};

namespace pontis {
// Names of the host's objects in its object rack. The Archeon manager lives in the rack
// found under kFrameRack, not in the top-level rack.
constexpr const wchar_t* kRackFileLocator = L"RACK_FILE_LOCATOR";  // IFileLocator
constexpr const wchar_t* kTestOptions = L"TestOptions";            // ITestOptions
constexpr const wchar_t* kFrameRack = L"FrameRack";                // IObjectRack
constexpr const wchar_t* kArcheonManager = L"FRAME_ArcheonManager";  // IArcheonManager
constexpr const wchar_t* kTestReport = L"TestReport";              // ITestReport
}  // namespace pontis

// The rack, and the "FrameRack" object inside it. The object comes back with a reference
// owned by the caller.
struct IObjectRack : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ virtual HRESULT STDMETHODCALLTYPE GetRackObject(const wchar_t* name, REFIID iid, void** object) = 0;
};

// The host's options; the group is always "". SetOption is called with 0, 0, 0, 3, 0.
struct ITestOptions : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ PONTIS_RESERVED_SLOT(04);
  /* 05 */ PONTIS_RESERVED_SLOT(05);
  /* 06 */ PONTIS_RESERVED_SLOT(06);
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ PONTIS_RESERVED_SLOT(08);
  /* 09 */ PONTIS_RESERVED_SLOT(09);
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ PONTIS_RESERVED_SLOT(11);
  /* 12 */ PONTIS_RESERVED_SLOT(12);
  /* 13 */ PONTIS_RESERVED_SLOT(13);
  /* 14 */ PONTIS_RESERVED_SLOT(14);
  /* 15 */ PONTIS_RESERVED_SLOT(15);
  /* 16 */ PONTIS_RESERVED_SLOT(16);
  /* 17 */ PONTIS_RESERVED_SLOT(17);
  /* 18 */ PONTIS_RESERVED_SLOT(18);
  /* 19 */ PONTIS_RESERVED_SLOT(19);
  /* 20 */ PONTIS_RESERVED_SLOT(20);
  /* 21 */ PONTIS_RESERVED_SLOT(21);
  /* 22 */ PONTIS_RESERVED_SLOT(22);
  /* 23 */ PONTIS_RESERVED_SLOT(23);
  /* 24 */ PONTIS_RESERVED_SLOT(24);
  /* 25 */ PONTIS_RESERVED_SLOT(25);
  /* 26 */ PONTIS_RESERVED_SLOT(26);
  /* 27 */ PONTIS_RESERVED_SLOT(27);
  /* 28 */ PONTIS_RESERVED_SLOT(28);
  /* 29 */ PONTIS_RESERVED_SLOT(29);
  /* 30 */ virtual HRESULT STDMETHODCALLTYPE GetOption(BSTR group, BSTR name, VARIANT* value, long, long) = 0;
  /* 31 */ virtual HRESULT STDMETHODCALLTYPE SetOption(BSTR group, BSTR name, VARIANT* value, long, long, long, long, long) = 0;
};

// mode is 3. A non-empty Archeon path means the item is stored on Archeon.
struct IFileLocator : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ PONTIS_RESERVED_SLOT(04);
  /* 05 */ PONTIS_RESERVED_SLOT(05);
  /* 06 */ PONTIS_RESERVED_SLOT(06);
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ PONTIS_RESERVED_SLOT(08);
  /* 09 */ PONTIS_RESERVED_SLOT(09);
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ PONTIS_RESERVED_SLOT(11);
  /* 12 */ virtual HRESULT STDMETHODCALLTYPE LocateFile(BSTR path, long mode, BSTR* fileSystemPath, BSTR* archeonPath) = 0;
};

// Also answers QueryInterface for ITestOpenDialog.
struct IArcheonManager : public IUnknown {
  /* 003 */ PONTIS_RESERVED_SLOT(03);
  /* 004 */ PONTIS_RESERVED_SLOT(04);
  /* 005 */ PONTIS_RESERVED_SLOT(05);
  /* 006 */ PONTIS_RESERVED_SLOT(06);
  /* 007 */ PONTIS_RESERVED_SLOT(07);
  /* 008 */ PONTIS_RESERVED_SLOT(08);
  /* 009 */ virtual HRESULT STDMETHODCALLTYPE GetTestSetContext(BSTR* context) = 0;
  /* 010 */ PONTIS_RESERVED_SLOT(10);
  /* 011 */ PONTIS_RESERVED_SLOT(11);
  /* 012 */ PONTIS_RESERVED_SLOT(12);
  /* 013 */ PONTIS_RESERVED_SLOT(13);
  /* 014 */ PONTIS_RESERVED_SLOT(14);
  /* 015 */ PONTIS_RESERVED_SLOT(15);
  /* 016 */ PONTIS_RESERVED_SLOT(16);
  // connected: non-zero when the host is connected to Archeon.
  /* 017 */ virtual HRESULT STDMETHODCALLTYPE IsConnected(long* connected) = 0;
  /* 018 */ PONTIS_RESERVED_SLOT(18);
  /* 019 */ PONTIS_RESERVED_SLOT(19);
  /* 020 */ PONTIS_RESERVED_SLOT(20);
  /* 021 */ PONTIS_RESERVED_SLOT(21);
  /* 022 */ PONTIS_RESERVED_SLOT(22);
  /* 023 */ PONTIS_RESERVED_SLOT(23);
  /* 024 */ PONTIS_RESERVED_SLOT(24);
  /* 025 */ PONTIS_RESERVED_SLOT(25);
  // id: negative when the path names no Archeon test.
  /* 026 */ virtual HRESULT STDMETHODCALLTYPE GetTestId(BSTR path, long* id) = 0;
  /* 027 */ PONTIS_RESERVED_SLOT(27);
  /* 028 */ PONTIS_RESERVED_SLOT(28);
  /* 029 */ PONTIS_RESERVED_SLOT(29);
  /* 030 */ PONTIS_RESERVED_SLOT(30);
  /* 031 */ PONTIS_RESERVED_SLOT(31);
  /* 032 */ PONTIS_RESERVED_SLOT(32);
  /* 033 */ PONTIS_RESERVED_SLOT(33);
  /* 034 */ PONTIS_RESERVED_SLOT(34);
  /* 035 */ PONTIS_RESERVED_SLOT(35);
  /* 036 */ PONTIS_RESERVED_SLOT(36);
  /* 037 */ PONTIS_RESERVED_SLOT(37);
  /* 038 */ PONTIS_RESERVED_SLOT(38);
  /* 039 */ PONTIS_RESERVED_SLOT(39);
  /* 040 */ PONTIS_RESERVED_SLOT(40);
  /* 041 */ PONTIS_RESERVED_SLOT(41);
  /* 042 */ PONTIS_RESERVED_SLOT(42);
  /* 043 */ PONTIS_RESERVED_SLOT(43);
  /* 044 */ PONTIS_RESERVED_SLOT(44);
  /* 045 */ PONTIS_RESERVED_SLOT(45);
  // Copies the test to a local folder; filter selects the files and folders to copy.
  /* 046 */ virtual HRESULT STDMETHODCALLTYPE DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) = 0;
  /* 047 */ PONTIS_RESERVED_SLOT(47);
  /* 048 */ PONTIS_RESERVED_SLOT(48);
  /* 049 */ PONTIS_RESERVED_SLOT(49);
  /* 050 */ PONTIS_RESERVED_SLOT(50);
  /* 051 */ PONTIS_RESERVED_SLOT(51);
  /* 052 */ PONTIS_RESERVED_SLOT(52);
  /* 053 */ PONTIS_RESERVED_SLOT(53);
  /* 054 */ PONTIS_RESERVED_SLOT(54);
  /* 055 */ PONTIS_RESERVED_SLOT(55);
  /* 056 */ PONTIS_RESERVED_SLOT(56);
  /* 057 */ PONTIS_RESERVED_SLOT(57);
  /* 058 */ PONTIS_RESERVED_SLOT(58);
  /* 059 */ PONTIS_RESERVED_SLOT(59);
  /* 060 */ PONTIS_RESERVED_SLOT(60);
  /* 061 */ PONTIS_RESERVED_SLOT(61);
  /* 062 */ PONTIS_RESERVED_SLOT(62);
  /* 063 */ PONTIS_RESERVED_SLOT(63);
  /* 064 */ PONTIS_RESERVED_SLOT(64);
  /* 065 */ virtual HRESULT STDMETHODCALLTYPE GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user, BSTR* password, BSTR* domain) = 0;
  /* 066 */ PONTIS_RESERVED_SLOT(66);
  /* 067 */ PONTIS_RESERVED_SLOT(67);
  /* 068 */ PONTIS_RESERVED_SLOT(68);
  /* 069 */ PONTIS_RESERVED_SLOT(69);
  /* 070 */ PONTIS_RESERVED_SLOT(70);
  /* 071 */ PONTIS_RESERVED_SLOT(71);
  /* 072 */ PONTIS_RESERVED_SLOT(72);
  /* 073 */ PONTIS_RESERVED_SLOT(73);
  /* 074 */ PONTIS_RESERVED_SLOT(74);
  /* 075 */ PONTIS_RESERVED_SLOT(75);
  /* 076 */ PONTIS_RESERVED_SLOT(76);
  /* 077 */ PONTIS_RESERVED_SLOT(77);
  /* 078 */ PONTIS_RESERVED_SLOT(78);
  /* 079 */ PONTIS_RESERVED_SLOT(79);
  /* 080 */ PONTIS_RESERVED_SLOT(80);
  /* 081 */ PONTIS_RESERVED_SLOT(81);
  /* 082 */ PONTIS_RESERVED_SLOT(82);
  /* 083 */ PONTIS_RESERVED_SLOT(83);
  /* 084 */ PONTIS_RESERVED_SLOT(84);
  /* 085 */ PONTIS_RESERVED_SLOT(85);
  /* 086 */ PONTIS_RESERVED_SLOT(86);
  /* 087 */ PONTIS_RESERVED_SLOT(87);
  /* 088 */ PONTIS_RESERVED_SLOT(88);
  /* 089 */ PONTIS_RESERVED_SLOT(89);
  /* 090 */ PONTIS_RESERVED_SLOT(90);
  /* 091 */ PONTIS_RESERVED_SLOT(91);
  /* 092 */ PONTIS_RESERVED_SLOT(92);
  /* 093 */ PONTIS_RESERVED_SLOT(93);
  /* 094 */ PONTIS_RESERVED_SLOT(94);
  /* 095 */ PONTIS_RESERVED_SLOT(95);
  /* 096 */ PONTIS_RESERVED_SLOT(96);
  /* 097 */ PONTIS_RESERVED_SLOT(97);
  /* 098 */ PONTIS_RESERVED_SLOT(98);
  /* 099 */ PONTIS_RESERVED_SLOT(99);
  /* 100 */ PONTIS_RESERVED_SLOT(100);
  // found: empty when the test is not in the test set.
  /* 101 */ virtual HRESULT STDMETHODCALLTYPE FindTestInTestSet(BSTR testSet, long id, BSTR* found) = 0;
  /* 102 */ virtual HRESULT STDMETHODCALLTYPE AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) = 0;
};

// The host's run report. Event types: "User" (a step), "PauseAppendMode",
// "RestartAppendMode"; properties is the step's "Scripting.Dictionary" or null.
struct ITestReport : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ PONTIS_RESERVED_SLOT(04);
  /* 05 */ PONTIS_RESERVED_SLOT(05);
  /* 06 */ PONTIS_RESERVED_SLOT(06);
  /* 07 */ virtual HRESULT STDMETHODCALLTYPE AddEvent(BSTR eventType, IDispatch* properties, long parent, long* eventId) = 0;
  /* 08 */ virtual HRESULT STDMETHODCALLTYPE EnterNode(long eventId, long* value) = 0;
  /* 09 */ virtual HRESULT STDMETHODCALLTYPE LeaveNode(long* value) = 0;
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  // status: 0 passed, 1 failed.
  /* 11 */ virtual HRESULT STDMETHODCALLTYPE SetEventStatus(long eventId, long status) = 0;
};

// The host's open dialog for tests and modules, on the file system or on Archeon.
struct ITestOpenDialog : public IUnknown {
  /* 03 */ PONTIS_RESERVED_SLOT(03);
  /* 04 */ PONTIS_RESERVED_SLOT(04);
  /* 05 */ PONTIS_RESERVED_SLOT(05);
  /* 06 */ PONTIS_RESERVED_SLOT(06);
  // result: 1 when the user chose an item.
  /* 07 */ virtual HRESULT STDMETHODCALLTYPE ShowOpenDialog(short* result) = 0;
  /* 08 */ virtual HRESULT STDMETHODCALLTYPE GetSelectedPath(BSTR* path) = 0;
  /* 09 */ virtual HRESULT STDMETHODCALLTYPE GetSelectedArcheonPath(BSTR* path) = 0;
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ virtual HRESULT STDMETHODCALLTYPE InitOpenDialog(long, long, long* values, BSTR folder, const wchar_t* empty, short) = 0;
  /* 12 */ PONTIS_RESERVED_SLOT(12);
  /* 13 */ PONTIS_RESERVED_SLOT(13);
  /* 14 */ PONTIS_RESERVED_SLOT(14);
  /* 15 */ PONTIS_RESERVED_SLOT(15);
  /* 16 */ PONTIS_RESERVED_SLOT(16);
  /* 17 */ virtual HRESULT STDMETHODCALLTYPE SetStartArcheonFolder(BSTR folder) = 0;
};

// ---- The module's own interfaces, as the host calls them ----

inline constexpr IID IID_IObjectRackClient = {
    0xA44D3312, 0x9D60, 0x11D1, {0x9A, 0xAA, 0x00, 0x80, 0xC8, 0x2A, 0x2A, 0x88}};
inline constexpr IID IID_ISnapshotHelper = {
    0x6E1C0301, 0xC418, 0x11D3, {0x90, 0x33, 0x00, 0x10, 0x4B, 0x3E, 0x51, 0xB1}};
inline constexpr IID IID_IZorShowDialog = {
    0xEA18E522, 0xB3BB, 0x11D3, {0xB4, 0x03, 0x00, 0x10, 0x4B, 0x31, 0x6F, 0x4E}};

// The host attaches an object to its rack through this interface. <wingdi.h> renames
// GetObject to GetObjectW by a macro; declaration and callers are renamed alike, which
// leaves the slot unchanged.
struct IObjectRackClient : public IUnknown {
  /* 03 */ virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** rack) = 0;
  /* 04 */ virtual HRESULT STDMETHODCALLTYPE SetRack(IUnknown* rack) = 0;
};

// The host's report viewer asks the engine for a snapshot page of a step: the page is
// written into folder; fileName (without folder) and kind come back as new BSTRs.
struct ISnapshotHelper : public IUnknown {
  /* 03 */ virtual HRESULT STDMETHODCALLTYPE SaveSnapShot(const wchar_t* folder, long, long, BSTR* fileName, long, BSTR* kind, long) = 0;
};

// The host's dialog interface, implemented by the dialog wrapper. The host calls AttachRack,
// then ShowDialog. The third operation's purpose is unknown; the module answers E_NOTIMPL.
struct IZorShowDialog : public IUnknown {
  /* 03 */ virtual HRESULT STDMETHODCALLTYPE AttachRack(IUnknown* rack) = 0;
  /* 04 */ virtual HRESULT STDMETHODCALLTYPE ShowDialog() = 0;
  /* 05 */ virtual HRESULT STDMETHODCALLTYPE ThirdOperation(long) = 0;
};
