// The request/reply texts of the tunnel protocol, without a service.
#include <gtest/gtest.h>

#include "tunnel_link/channel_value.h"
#include "tunnel_link/protocol.h"

namespace nimbo::tunnel {
namespace {

struct SplitCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  std::string name;
  std::string request;
  std::vector<std::string> lines;
};

class SplitRequestLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitRequestLinesTest, SplitsAtLineFeeds) {
  EXPECT_EQ(splitRequestLines(GetParam().request), GetParam().lines);
}

// A final feed ends the last line without opening another: "status\n" is one line, "start\n\n\n"
// is "start" and two empty ones. The NUL case passes its lengths, 7 and 6, because a string built
// from a bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Requests, SplitRequestLinesTest,
    testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OneLineWithoutFeed", "status", {"status"}},
        SplitCase{"FinalFeedAddsNoLine", "status\n", {"status"}},
        SplitCase{
            "RunnerStart", "start\n/c.json\n/core\ntag\n", {"start", "/c.json", "/core", "tag"}},
        SplitCase{"CarriageReturnsDropped",
                  "start\r\n/c.json\r\n/core\r\n",
                  {"start", "/c.json", "/core"}},
        SplitCase{"OnlyOneCarriageReturnDropped", "stop\r\r\n", {"stop\r"}},
        SplitCase{"InnerCarriageReturnKept", "st\rop\n", {"st\rop"}},
        SplitCase{"EmptyLinesKept", "start\n\n\n", {"start", "", ""}},
        SplitCase{"EmptyTagLine", "start\na\nb\n\n", {"start", "a", "b", ""}},
        SplitCase{"LoneFeed", "\n", {""}},
        SplitCase{"NulBytesStayInLine", std::string("sta\0rt\n", 7), {std::string("sta\0rt", 6)}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(ProtocolTest, StartRequestEndsEveryLineWithAFeed) {
  // An empty tag still gets its own feed, hence the two at the end: split again, the request has
  // four lines, the last one empty.
  EXPECT_EQ(
      buildStartRequest("/run/user/1000/NimboClient/sing-box-config.json", "/opt/n/sing-box", ""),
      "start\n/run/user/1000/NimboClient/sing-box-config.json\n/opt/n/sing-box\n\n");
}

TEST(ProtocolTest, OkRepliesBeginWithOk) {
  EXPECT_TRUE(isOkReply("ok\nstarted"));
  EXPECT_TRUE(isOkReply("ok"));
  EXPECT_FALSE(isOkReply("error\nok"));
  EXPECT_FALSE(isOkReply("o"));
  EXPECT_FALSE(isOkReply(""));
}

TEST(ProtocolTest, ReplyTextsAreByteExact) {
  // The largest 32-bit code must appear unsigned, not as -1.
  EXPECT_EQ(earlyExitReply(4294967295ul, "FATAL[0000] x\n"),
            "error\nsing-box exited early (code 4294967295).\nFATAL[0000] x\n");
  EXPECT_EQ(stoppedStatusReply("Service initialized.", ""), "ok\nstopped\nService initialized.\n");
  EXPECT_EQ(errorReply("read failed"), kReadFailedReply);
}

TEST(ProtocolTest, ClientTextIsQuotedSafely) {
  EXPECT_EQ(quoteClientText("/home/ä/x.json"), "/home/ä/x.json");
  // The backslash is doubled so that a client's own "\x0A" cannot be mistaken for an escaped line
  // feed.
  EXPECT_EQ(quoteClientText(std::string("a\nb\0c\xff\\", 7)), "a\\x0Ab\\x00c\\xFF\\\\");
  // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one: only the first byte is
  // escaped, and the second stays as "(".
  EXPECT_EQ(quoteClientText("\xc3\x28"), "\\xC3(");
  EXPECT_EQ(quoteClientText("\xed\xa0\x80"), "\\xED\\xA0\\x80");  // an encoded surrogate
  // The limit does not count the dots: 10 characters are kept and the result is 13 long.
  EXPECT_EQ(quoteClientText(std::string(300, 'a'), 10), std::string(10, 'a') + "...");
}

TEST(ChannelValueTest, ReadsMembersLeniently) {
  const ChannelValue value(ChannelValue::Map{{"config", "x"}, {"flag", true}});
  EXPECT_EQ(value.stringAt("config"), "x");
  // A member of another type, a missing one and a value that is no map all read as an empty
  // string, so callers cannot tell these apart by stringAt alone.
  EXPECT_EQ(value.stringAt("flag"), "");
  EXPECT_EQ(value.stringAt("missing"), "");
  EXPECT_TRUE(value.at("missing").isNull());
  EXPECT_EQ(ChannelValue("text").stringAt("config"), "");
}

TEST(ChannelValueTest, JsonFormRoundTrips) {
  const ChannelValue value(ChannelValue::Map{
      {"a", nullptr}, {"b", false}, {"c", "模式"}, {"d", ChannelValue::Map{{"e", true}}}});
  EXPECT_EQ(ChannelValue::fromJson(value.toJson()), value);
  // Lists and numbers have no channel form: they arrive as their JSON text, never as a map.
  EXPECT_EQ(ChannelValue::fromJson(nlohmann::ordered_json::parse("[1,2]")), ChannelValue("[1,2]"));
}

}  // namespace
}  // namespace nimbo::tunnel
