#include "reporting/local_page.h"

#include <gtest/gtest.h>

#include <string>

namespace pontis {
namespace {

// Drive letters of this imaginary machine: C and D are its own, N is a mapped share.
bool OwnDrive(wchar_t letter) { return letter == L'C' || letter == L'c' || letter == L'D' || letter == L'd'; }

TEST(IsLocalDrivePageTest, Cases) {
  struct Case {
    const wchar_t* address;
    bool local;
    wchar_t asked;  // the drive letter asked about; 0: none
  };
  const Case kCases[] = {
      // file: URLs without a host, with "localhost", and the two-slash drive form.
      {L"file:///C:/reports/Pontis0.htm", true, L'C'},
      {L"file:///c:\\reports\\Pontis0.htm", true, L'c'},
      {L"file:///C|/reports/Pontis0.htm", true, L'C'},
      {L"FILE:///D:/x.htm", true, L'D'},
      {L"file://localhost/C:/x.htm", true, L'C'},
      {L"File://LocalHost/d:/x.htm", true, L'd'},
      {L"file://C:/x.htm", true, L'C'},
      {L"file:C:/x.htm", true, L'C'},
      // Plain drive paths, as a file moniker names them.
      {L"C:\\reports\\Pontis0.htm", true, L'C'},
      {L"d:/reports", true, L'd'},
      {L"C|/reports", true, L'C'},
      {L"C:\\", true, L'C'},
      // A drive that is not this machine's own.
      {L"file:///N:/share/x.htm", false, L'N'},
      {L"N:\\share\\x.htm", false, L'N'},
      // Shares, hosts and other schemes.
      {L"file://server/share/x.htm", false, 0},
      {L"file:////server/share/x.htm", false, 0},
      {L"file://localhost//server/x.htm", false, 0},
      {L"file://localhostC:/x.htm", false, 0},
      {L"\\\\server\\share\\x.htm", false, 0},
      {L"//server/share/x.htm", false, 0},
      {L"http://example.test/C:/x.htm", false, 0},
      {L"https://localhost/x.htm", false, 0},
      {L"about:blank", false, 0},
      // Not a drive path.
      {L"", false, 0},
      {L"file:", false, 0},
      {L"file:///", false, 0},
      {L"C:", false, 0},
      {L"C:x.htm", false, 0},
      {L"C::/x", false, 0},
      {L"1:\\x", false, 0},
      {L"\u00c4:\\x", false, 0},
      {L" C:\\x", false, 0},
      {L"file: ///C:/x", false, 0},
      {L"fil:///C:/x", false, 0},
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const Case& c = kCases[i];
    std::wstring asked;
    const bool local = IsLocalDrivePage(c.address, [&](wchar_t letter) {
      asked.push_back(letter);
      return OwnDrive(letter);
    });
    EXPECT_EQ(local, c.local) << "case " << i;
    EXPECT_EQ(asked, c.asked ? std::wstring(1, c.asked) : std::wstring()) << "case " << i;
  }
}

// A text cut inside the address is read as far as it goes, not past it.
TEST(IsLocalDrivePageTest, ReadsOnlyTheAddressGiven) {
  const std::wstring text = L"file:///C:/x.htm";
  for (size_t length = 0; length < text.size(); ++length) {
    const bool local = IsLocalDrivePage(std::wstring_view(text.data(), length), OwnDrive);
    EXPECT_EQ(local, length >= 11) << "length " << length;
  }
}

}  // namespace
}  // namespace pontis
