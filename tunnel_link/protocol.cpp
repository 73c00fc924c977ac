/*
 * Builds and takes apart the texts that runner and service exchange, and escapes client text
 * before it is quoted. The functions share no state. Quoting relies on the UTF-8 check below to
 * tell whole characters, which are copied, from stray bytes, which are escaped.
 */
#include "tunnel_link/protocol.h"

#include <cstdio>

namespace nimbo::tunnel {

std::vector<std::string> splitRequestLines(std::string_view request) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < request.size()) {
    std::size_t end = request.find('\n', begin);
    const bool lastLine = end == std::string_view::npos;
    if (lastLine) end = request.size();
    std::string_view line = request.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Past a final line feed begin equals the size and the loop ends: "a\r\n\nb\n" gives "a", ""
    // and "b".
    begin = lastLine ? request.size() : end + 1;
  }
  return lines;
}

std::string buildStartRequest(std::string_view configPath, std::string_view corePath,
                              std::string_view selectedNodeTag) {
  std::string request;
  request.reserve(configPath.size() + corePath.size() + selectedNodeTag.size() + 10);
  request.append(kStartCommand).append("\n");
  request.append(configPath).append("\n");
  request.append(corePath).append("\n");
  // An empty tag still adds its line feed, so splitting gives a fourth, empty line.
  request.append(selectedNodeTag).append("\n");
  return request;
}

bool isOkReply(std::string_view reply) { return reply.substr(0, 2) == "ok"; }

std::string errorReply(std::string_view text) {
  std::string reply = "error\n";
  reply.append(text);
  return reply;
}

std::string stoppedStatusReply(std::string_view lastMessage, std::string_view logTail) {
  std::string reply(kStoppedReply);
  reply.append("\n").append(lastMessage).append("\n").append(logTail);
  return reply;
}

std::string earlyExitReply(unsigned long exitCode, std::string_view logTail) {
  std::string reply = "error\nsing-box exited early (code ";
  reply.append(std::to_string(exitCode)).append(").\n").append(logTail);
  return reply;
}

namespace {

// Length of the UTF-8 sequence at the start of `text`, or 0 when it is not a valid one.
std::size_t utf8SequenceLength(std::string_view text) {
  // Needs a non-empty text; the loop in quoteClientText guarantees it.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned minimum = 0;
  unsigned value = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past the Unicode
  // range and surrogates.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string quoteClientText(std::string_view text, std::size_t limit) {
  std::string quoted;
  std::size_t i = 0;
  while (i < text.size() && quoted.size() < limit) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 1 && byte >= 0x20 && byte != 0x7F && byte != '\\') {
      quoted.push_back(static_cast<char>(byte));
    } else if (length > 1) {
      // Copied whole, so the limit never splits a character.
      quoted.append(text.substr(i, length));
      i += length;
      continue;
    } else if (byte == '\\') {
      // Doubled so that a typed \x0A reads \\x0A and cannot pass for an escaped line feed.
      quoted.append("\\\\");
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      quoted.append(escape);
    }
    // A bad sequence costs one byte only: in C3 41, C3 is escaped and the A is kept.
    ++i;
  }
  if (i < text.size()) quoted.append("...");
  return quoted;
}

}  // namespace nimbo::tunnel
