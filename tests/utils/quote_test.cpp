#include "utils/quote.h"

#include <gtest/gtest.h>

namespace plumeter::utils {
namespace {

// One row per general category: a character or two of it, some outside the Basic
// Multilingual Plane, and the quoted form. Letters, marks, numbers, punctuation and symbols
// stay as they are; the rest is escaped.
TEST(Quote, PrintableByGeneralCategory) {
  const struct {
    const char* category;
    const char* text;
    const char* quoted;
  } cases[] = {
      {"Lu", "A\U00010400", "\"A\U00010400\""},
      {"Ll", "\u00e9\U0001D41A", "\"\u00e9\U0001D41A\""},
      {"Lt", "\u01c5", "\"\u01c5\""},
      {"Lm", "\u02b0", "\"\u02b0\""},
      {"Lo", "\u3400\U00020000", "\"\u3400\U00020000\""},
      {"Mn", "e\u0301\U0001D167", "\"e\u0301\U0001D167\""},
      {"Mc", "\u0903\U0001D165", "\"\u0903\U0001D165\""},
      {"Me", "\u20dd", "\"\u20dd\""},
      {"Nd", "7\u0660\U0001D7CE", "\"7\u0660\U0001D7CE\""},
      {"Nl", "\u2160\U00010140", "\"\u2160\U00010140\""},
      {"No", "\u00b2\U00010107", "\"\u00b2\U00010107\""},
      {"P*", "_-([])!\u203f\u2010\u00ab\u00bb\u00a1\U0001E95E",
       "\"_-([])!\u203f\u2010\u00ab\u00bb\u00a1\U0001E95E\""},
      {"S*", "+$^\u00a9\u2200\u20ac\u02c2\U0001D6C1\U0001F3FB\U0001F600",
       "\"+$^\u00a9\u2200\u20ac\u02c2\U0001D6C1\U0001F3FB\U0001F600\""},
      // Separators: only the ASCII space is printable.
      {"Zs", " \u00a0\u1680\u2000\u200a\u202f\u205f\u3000",
       "\" \\u00a0\\u1680\\u2000\\u200a\\u202f\\u205f\\u3000\""},
      {"Zl Zp", "a\u2028b\u2029", "\"a\\u2028b\\u2029\""},
      // Controls keep their own forms; C1 controls are characters, not bytes.
      {"Cc C1", "\u0085\u009f", "\"\\u0085\\u009f\""},
      {"Cf", "\u00ad\u0600\u061c\u06dd\u070f\u180e\u200b\ufeff",
       "\"\\u00ad\\u0600\\u061c\\u06dd\\u070f\\u180e\\u200b\\ufeff\""},
      {"Cf beyond the BMP", "x\U000110BD\U0001D173\U000E0001\U000E0020y",
       "\"x\\U000110bd\\U0001d173\\U000e0001\\U000e0020y\""},
      // A surrogate cannot be valid UTF-8: its encoded bytes are invalid bytes.
      {"Cs", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"Co", "\ue000\uf8ff\U000F0000\U00100000\U0010FFFD",
       "\"\\ue000\\uf8ff\\U000f0000\\U00100000\\U0010fffd\""},
      {"Cn", "\u0378\ud7ff\ufdd0\uffff\U0002FFFE\U0010FFFF",
       "\"\\u0378\\ud7ff\\ufdd0\\uffff\\U0002fffe\\U0010ffff\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.text), c.quoted) << c.category;
  }
  // C0 controls and DEL as bytes, the named ones by name.
  EXPECT_EQ(Quote(std::string_view("\0\x1b\x7f\t\"\\", 6)), R"("\x00\x1b\x7f\t\"\\")");
}

TEST(IsPrintable, CodePointsQuoteCannotReach) {
  EXPECT_FALSE(IsPrintable(0xD800));    // a surrogate
  EXPECT_FALSE(IsPrintable(0x110000));  // beyond Unicode
}

}  // namespace
}  // namespace plumeter::utils
