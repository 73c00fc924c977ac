/*
 * Checks the two steps from reply bytes to a JSON object: decoding with the charset of the content
 * type, then parsing. Bad bytes and JSON of another shape are tolerated. Text that is not JSON, or
 * is nested too deeply, throws JsonParseError.
 */
#include <gtest/gtest.h>

#include <string>

#include "service_api/api_client.h"

namespace nimbo {
namespace {

TEST(DecodeReplyBody, HonoursTheNamedCharset) {
  const QByteArray gbk("\xD6\xD0\xCE\xC4", 4);  // "中文" in GBK
  EXPECT_EQ(decodeReplyBody(gbk, "application/json; charset=gbk"), u"中文"_qs);
  EXPECT_EQ(decodeReplyBody(gbk, "application/json; charset=\"GBK\""), u"中文"_qs);
  EXPECT_EQ(decodeReplyBody("\xE4\xB8\xAD", "application/json"), u"中"_qs);
  EXPECT_EQ(decodeReplyBody("caf\xE9", "text/plain; charset=iso-8859-1"), u"café"_qs);
  // An unknown charset falls back to UTF-8 instead of failing.
  EXPECT_EQ(decodeReplyBody("ok", "application/json; charset=x-made-up"), u"ok"_qs);
}

TEST(DecodeReplyBody, InvalidUtf8BecomesReplacementCharacters) {
  const QString text = decodeReplyBody("{\"a\":\"\xFF\xFE\"}", "application/json");
  const Json parsed = parseReplyObject(text);
  // Two bad bytes give two U+FFFD characters of three UTF-8 bytes, and the JSON around them still
  // parses.
  EXPECT_EQ(parsed["a"].get<std::string>(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ParseReplyObject, EmptyAndNonObjectRepliesAreEmptyObjects) {
  EXPECT_EQ(parseReplyObject(QString()), Json::object());
  EXPECT_EQ(parseReplyObject(u"[1,2]"_qs), Json::object());
  EXPECT_EQ(parseReplyObject(u"\"text\""_qs), Json::object());
  EXPECT_EQ(parseReplyObject(u"{\"a\":1}"_qs), Json::parse(R"({"a":1})"));
}

TEST(ParseReplyObject, NonJsonAndDeepNestingAreParseErrors) {
  EXPECT_THROW(parseReplyObject(u"<html>Bad Gateway</html>"_qs), JsonParseError);
  EXPECT_THROW(parseReplyObject(u"{\"a\":"_qs), JsonParseError);
  // The brackets are balanced, so depth is the one reason to refuse this text; 20 levels must
  // still pass.
  const QString deep = QString(100000, u'[') + QString(100000, u']');
  EXPECT_THROW(parseReplyObject(deep), JsonParseError);
  const QString fine = QString(20, u'[') + QString(20, u']');
  EXPECT_NO_THROW(parseReplyObject(fine));
}

}  // namespace
}  // namespace nimbo
