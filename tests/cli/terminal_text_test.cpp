// What is left of hostile text once it is made safe for a terminal, and that JSON output keeps
// its meaning with every control character escaped.
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include "cli/json_views.h"
#include "support/qt_printers.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

// `name` becomes part of the test's name, so it must be unique in the list and hold only letters,
// digits and underscores.
struct SafeCase {
  const char* name;
  QString text;
  QString expected;
};

class TerminalSafeTest : public testing::TestWithParam<SafeCase> {};

TEST_P(TerminalSafeTest, LeavesNoControlBehind) {
  EXPECT_EQ(terminalSafe(GetParam().text), GetParam().expected);
}

// Stands in for a whole removed sequence, not for each of its characters, so a reader can see that
// something was taken out.
const QString kMark = QString(QChar(0xFFFD));

// A control string goes with its content up to its terminator, or to the end of the text if there
// is none. U+009B and U+009D act like the two-character forms: the first takes "31m" with it and
// leaves "c", the second takes "0;t" up to U+009C and leaves "d". "\x1b" and "c" are separate
// literals because \x1bc would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalSafeTest,
    testing::Values(SafeCase{"PlainTextAndChineseUnchanged", u"维护通知 · maintenance 50%"_s,
                             u"维护通知 · maintenance 50%"_s},
                    SafeCase{"LineBreaksAndTabsStay", u"a\n\tb"_s, u"a\n\tb"_s},
                    SafeCase{"WindowTitleSequenceGoesWhole", u"x\x1b]0;pwned\x07y"_s,
                             u"x"_s + kMark + u"y"_s},
                    SafeCase{"TitleEndedByStringTerminator", u"x\x1b]2;pwned\x1b\\y"_s,
                             u"x"_s + kMark + u"y"_s},
                    SafeCase{"UnterminatedStringTakesTheRest", u"x\x1bP+q544e"_s, u"x"_s + kMark},
                    SafeCase{"ClearScreenAndCursorMoves", u"\x1b[2J\x1b[1;1Hhi\x1b[?25l"_s,
                             kMark + kMark + u"hi"_s + kMark},
                    SafeCase{"TwoCharacterEscape",
                             u"\x1b"
                             u"c"
                             u"reset"_s,
                             kMark + u"reset"_s},
                    SafeCase{"LoneEscapeAtTheEnd", u"end\x1b"_s, u"end"_s + kMark},
                    SafeCase{"CarriageReturnBackspaceAndBell", u"ok\rno\b\x07"_s,
                             u"ok"_s + kMark + u"no"_s + kMark + kMark},
                    SafeCase{"DeleteAndC1Controls",
                             u"a"_s + QChar(0x7F) + u"b"_s + QChar(0x9B) + u"31mc"_s + QChar(0x9D) +
                                 u"0;t"_s + QChar(0x9C) + u"d"_s,
                             u"a"_s + kMark + u"b"_s + kMark + u"c"_s + kMark + u"d"_s}),
    [](const testing::TestParamInfo<SafeCase>& info) { return std::string(info.param.name); });

TEST(JsonDocumentTextTest, EscapesDeleteAndC1ControlsAndKeepsTheValue) {
  const std::string hostile =
      "t\x1b]0;x\x07 \x7f \xc2\x9b"
      "2J 维护";
  const Json document{{"title", hostile}};
  // Covers both layouts, indented by two and on a single line.
  for (const int indent : {2, -1}) {
    const QByteArray text = documentText(document, indent);
    for (const char c : text) {
      // Where char is signed, the bytes of the Chinese text are negative and would count as below
      // 0x20 without this cast.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 && byte != '\n') << "raw control " << int(byte);
      EXPECT_NE(byte, 0x7F);
    }
    // Searches for the two-byte pair, because 0x9B alone can be a valid part of another character
    // in UTF-8.
    EXPECT_FALSE(text.contains("\xc2\x9b"));
    EXPECT_EQ(Json::parse(text.toStdString())["title"], hostile) << text.toStdString();
  }
}

}  // namespace
}  // namespace nimbo::cli
