#pragma once
// The address rule of the report opener's site lock: whether the address a container tells
// for a page names a page on a drive of this machine. Needs no Windows header: the question
// which drives are this machine's own is the caller's.

#include <functional>
#include <string_view>

namespace pontis {

// Answers for the drive letter as the address writes it (either case): true for a drive of
// this machine (fixed, removable, CD, RAM disk), false for anything else, a mapped network
// drive included, which is a share under another name.
using DriveIsLocal = std::function<bool(wchar_t driveLetter)>;

// A page on a local drive: a file: URL with no host (or "localhost") and a drive path, or the
// plain drive path a file moniker names ("X:\...", "X:/...", or "X|/...", the old URL form of
// a drive), on a drive driveIsLocal accepts. Pages on a share (file://server/...,
// \\server\...) and every other scheme are not local: a share's pages may come from anyone.
// The scheme and "localhost" are compared without regard to ASCII case. driveIsLocal is
// asked at most once, and only for an ASCII letter.
bool IsLocalDrivePage(std::wstring_view address, const DriveIsLocal& driveIsLocal);

}  // namespace pontis
