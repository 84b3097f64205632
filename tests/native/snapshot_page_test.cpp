/*
 * Checks that values placed in the snapshot page cannot break out of the script string or the HTML
 * text that holds them. ScriptStringValue undoes the script escaping, so the tests compare what a
 * script would see, not only how it is spelled. The last test feeds one awkward value into every
 * field, cuts the OpenReport call out of the composed page and reads its arguments back.
 */
#include "reporting/snapshot_page.h"

#include <gtest/gtest.h>

#include <string>

namespace pontis {
namespace {

// Reads back what a script engine makes of a double-quoted string's contents; stops with a
// failure at anything the page's escaping never writes.
std::wstring ScriptStringValue(std::wstring_view body) {
  std::wstring value;
  for (size_t i = 0; i < body.size(); ++i) {
    const wchar_t c = body[i];
    EXPECT_TRUE(c != L'"' && c != L'\n' && c != L'\r' && c != L'<' && c != L'\x2028' && c != L'\x2029')
        << "raw character " << static_cast<int>(c) << " at " << i;
    if (c != L'\\') {
      value += c;
      continue;
    }
    // A lone backslash at the end makes at() throw, which fails the test.
    const wchar_t e = body.at(++i);
    if (e == L'x' || e == L'u') {
      const size_t digits = e == L'x' ? 2 : 4;
      value += static_cast<wchar_t>(std::stoi(std::wstring(body.substr(i + 1, digits)), nullptr, 16));
      // Moves to the last digit, and the loop's own step goes past it: for \x3C at 0 the digits
      // are at 2 and 3, so i becomes 3.
      i += digits;
    } else if (e == L'n') {
      value += L'\n';
    } else if (e == L'r') {
      value += L'\r';
    } else {
      EXPECT_TRUE(e == L'\\' || e == L'"') << "escape " << static_cast<int>(e);
      value += e;
    }
  }
  return value;
}

const wchar_t* const kAwkwardValues[] = {
    L"",
    L"C:\\Work\\Login",
    L"\\\\server\\share\\",
    L"a\"b'c",
    L"</script><script>alert(1)</script>",
    L"</SCRIPT >",
    L"<!--",
    L"line\nfeed\r\nend",
    L"\u2028\u2029",
    L"&amp; %s %d \\x3C",
    L"\u00e4\u6e2c\U0001F600",
};

TEST(SnapshotPageTest, ScriptStringDenotesTheValue) {
  for (const wchar_t* value : kAwkwardValues) {
    EXPECT_EQ(ScriptStringValue(EscapeScriptString(value)), value);
  }
  EXPECT_EQ(EscapeScriptString(L"C:\\a\"b</x>\n\r\u2028\u2029"), L"C:\\\\a\\\"b\\x3C/x>\\n\\r\\u2028\\u2029");
}

TEST(SnapshotPageTest, HtmlTextEscapesTheFiveMarkupCharacters) {
  // The & of an existing &amp; is escaped again, so the page shows the text exactly as it was
  // given.
  EXPECT_EQ(EscapeHtml(L"<b a=\"1\" c='2'>&amp;</b>"),
            L"&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;");
  EXPECT_EQ(EscapeHtml(L"C:\\Work\\Login \u00e4\n"), L"C:\\Work\\Login \u00e4\n");
}

// However awkward the values, the page keeps one script block, every value stays inside
// its script string and no value adds a tag.
TEST(SnapshotPageTest, AwkwardValuesAddNoMarkup) {
  for (const wchar_t* value : kAwkwardValues) {
    SnapshotValues v;
    v.testPath = value;
    v.runName = value;
    v.testSet = value;
    v.server = value;
    v.database = value;
    v.user = value;
    v.protectedPassword = value;
    const std::wstring page = ComposeSnapshotPage(v);
    // This opening is 18 characters long with its quote, hence open + 18 below. The closing quote
    // stands just before close, which makes the length close - open - 19.
    const size_t open = page.find(L"OpenReport(0, 0, \"");
    ASSERT_NE(open, std::wstring::npos);
    const size_t close = page.find(L")\n}\n</script>\n</head>", open);
    ASSERT_NE(close, std::wstring::npos) << "the script block ends where the page ends it";
    // Six quoted arguments after the two numbers, separated by `", "`.
    std::wstring_view args(page.data() + open + 18, close - open - 19);
    std::wstring joined;
    for (int k = 0; k < 6; ++k) {
      // Quotes inside a value are escaped, so the raw separator occurs only between arguments; it
      // is four characters long. The sixth argument runs to the end.
      const size_t end = k < 5 ? args.find(L"\", \"") : args.size();
      ASSERT_NE(end, std::wstring_view::npos) << "argument " << k;
      joined += ScriptStringValue(args.substr(0, end)) + L"|";
      args.remove_prefix(k < 5 ? end + 4 : end);
    }
    const std::wstring shown(value);
    // Seven fields fill six arguments, as the second one joins two of them with a backslash.
    EXPECT_EQ(joined, shown + L"|" + shown + L"\\" + shown + L"|" + shown + L"|" + shown + L"|" + shown + L"|" +
                          shown + L"|");
    const std::wstring body = page.substr(page.find(L"<body>"));
    EXPECT_EQ(body.find(L"<script"), std::wstring::npos);
    EXPECT_NE(body.find(L"<i>" + EscapeHtml(value) + L"</i>"), std::wstring::npos);
  }
}

}  // namespace
}  // namespace pontis
