/*
 * Serves COM class factories from a fixed table. A linear search by CLSID finds the entry, whose
 * factory is made on the first request, and QueryInterface on that factory gives the caller its
 * own reference. The table keeps a separate reference until ReleaseClassFactories drops it, and
 * one lock guards the factory pointers on both paths.
 */
#include "frame/class_table.h"

#include <iterator>

#include "Pontis_h.h"
#include "dialogs/CKELlinkDlgWrapper.h"
#include "engine/CKelTest.h"
#include "frame/resource.h"
#include "reporting/CKovrinReportWrapper.h"
#include "support/com/hresult.h"
#include "support/com/object.h"

namespace pontis {
namespace {

ClassEntry g_classes[] = {
    {&CLSID_KelTestClass, L"Vantix.KelTest.1", L"Vantix.KelTest", IDR_KELTEST, &ClassFactory<CKelTest>::Create,
     nullptr},
    {&CLSID_KELlinkDlgWrapper, L"Vantix.KELlinkDlgWrapper.1", L"Vantix.KELlinkDlgWrapper", IDR_KELLINKDLGWRAPPER,
     &ClassFactory<CKELlinkDlgWrapper>::Create, nullptr},
    {&CLSID_KovrinReportWrapper, L"Vantix.KovrinReportWrapper.1", L"Vantix.KovrinReportWrapper",
     IDR_KOVRINREPORTWRAPPER, &ClassFactory<CKovrinReportWrapper>::Create, nullptr},
};

SRWLOCK g_classTableLock = SRWLOCK_INIT;

}  // namespace

ClassEntry* ClassTableBegin() noexcept { return std::begin(g_classes); }
ClassEntry* ClassTableEnd() noexcept { return std::end(g_classes); }

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  for (ClassEntry& entry : g_classes) {
    if (!IsEqualCLSID(clsid, *entry.clsid)) continue;
    AcquireSRWLockExclusive(&g_classTableLock);
    HRESULT hr = S_OK;
    // The check and the creation share one lock hold, so two simultaneous first requests cannot
    // both create a factory. If QueryInterface then fails, the factory still stays in the table.
    if (!entry.factory) hr = entry.createFactory(&entry.factory);
    if (SUCCEEDED(hr)) hr = entry.factory->QueryInterface(iid, out);
    ReleaseSRWLockExclusive(&g_classTableLock);
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void ReleaseClassFactories() noexcept {
  AcquireSRWLockExclusive(&g_classTableLock);
  for (ClassEntry& entry : g_classes) {
    if (entry.factory) entry.factory->Release();
    // Clearing the pointer prevents a second release and makes a later request create a new
    // factory.
    entry.factory = nullptr;
  }
  ReleaseSRWLockExclusive(&g_classTableLock);
}

}  // namespace pontis
