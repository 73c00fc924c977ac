#include "cli/terminal_text.h"

namespace nimbo::cli {
namespace {

constexpr char16_t kEscape = 0x1B;
constexpr char16_t kBell = 0x07;
constexpr char16_t kStringTerminator = 0x9C;
constexpr char16_t kReplacement = 0xFFFD;

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Sequences that carry a string up to BEL or ST: DCS, SOS, OSC, PM, APC.
bool opensString(char16_t introducer) {
  return introducer == u'P' || introducer == u'X' || introducer == u']' || introducer == u'^' ||
         introducer == u'_';
}

// The position after a control string starting at from: after BEL, ST or ESC \, else the end.
qsizetype skipControlString(const QString& text, qsizetype from) {
  for (qsizetype i = from; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c == kBell || c == kStringTerminator) return i + 1;
    if (c == kEscape) return (i + 1 < text.size() && text.at(i + 1) == u'\\') ? i + 2 : i;
  }
  return text.size();
}

// The position after a CSI sequence whose parameters start at from: parameter and intermediate
// bytes, then one final byte.
qsizetype skipControlSequence(const QString& text, qsizetype from) {
  qsizetype i = from;
  while (i < text.size() && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x3F) ++i;
  if (i < text.size() && text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7E) ++i;
  return i;
}

// The position after the sequence that the control character at i introduces (i + 1 for a
// lone control character).
qsizetype skipSequence(const QString& text, qsizetype i) {
  const char16_t c = text.at(i).unicode();
  if (c == 0x9B) return skipControlSequence(text, i + 1);
  if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
    return skipControlString(text, i + 1);
  }
  if (c != kEscape || i + 1 >= text.size()) return i + 1;
  const char16_t next = text.at(i + 1).unicode();
  if (next == u'[') return skipControlSequence(text, i + 2);
  if (opensString(next)) return skipControlString(text, i + 2);
  // ESC, intermediate bytes, one final byte (character set choices, keypad modes, resets).
  qsizetype j = i + 1;
  while (j < text.size() && text.at(j).unicode() >= 0x20 && text.at(j).unicode() <= 0x2F) ++j;
  if (j < text.size() && text.at(j).unicode() >= 0x30 && text.at(j).unicode() <= 0x7E) ++j;
  return j;
}

}  // namespace

QString terminalSafe(const QString& text) {
  QString safe;
  safe.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const char16_t c = text.at(i).unicode();
    if (!isControl(c) || c == u'\n' || c == u'\t') {
      safe.append(text.at(i));
      ++i;
      continue;
    }
    safe.append(QChar(kReplacement));
    i = skipSequence(text, i);
  }
  return safe;
}

}  // namespace nimbo::cli
