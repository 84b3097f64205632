#pragma once
// The report opener's site lock. The opener is registered safe for scripting and
// initialising, so any page could drive it; it therefore works only for pages on a local
// drive. Every address the site reveals (the document the object is in, a frame's own where
// the container shows it, the top-level browser's and the container's moniker) must be a page
// on a drive of this machine (reporting/local_page.h) and, where a URL security manager
// answers, lie in the local-machine zone (a downloaded file marked as coming from the
// Internet does not); at least one address must be revealed.

#include <windows.h>
#include <unknwn.h>

namespace pontis {

// True when the opener may open a report for the object sited in site (null: never sited,
// or let go). A site that reveals no address is a script host's (cscript's JScript sites the
// objects it creates), not a page: allowed unless safetyEnabled marks the object for
// untrusted callers (INTERFACESAFE_FOR_UNTRUSTED_CALLER), by which a host says it serves one.
// The site is called back during the check: the caller holds a reference of its own for the
// whole call, so that a container letting the object go meanwhile changes nothing.
bool SiteAllowsReports(IUnknown* site, DWORD safetyEnabled);

}  // namespace pontis
