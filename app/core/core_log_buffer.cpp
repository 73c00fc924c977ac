/*
 * Collects each stream's chunks in its own pending line and decodes finished lines into one shared
 * text, so the streams interleave by whole lines, in order of completion.
 */
#include "core/core_log_buffer.h"

#include <algorithm>
#include <utility>

namespace nimbo {

void CoreLogBuffer::appendLine(QByteArray line) {
  // At 5999 characters a whole line is still added, so the text can end above kCap.
  if (full()) return;
  if (line.endsWith('\r')) line.chop(1);
  text_ += QString::fromUtf8(line);
  text_ += u'\n';
}

void CoreLogBuffer::feed(Stream stream, const QByteArray& data) {
  Pending& pending = pending_[static_cast<std::size_t>(stream)];
  qsizetype start = 0;
  while (start < data.size() && !full()) {
    const qsizetype newline = data.indexOf('\n', start);
    const qsizetype end = newline < 0 ? data.size() : newline;
    if (!pending.cut) {
      const qsizetype room = kMaxLineBytes - pending.line.size();
      const qsizetype take = std::min(room, end - start);
      pending.line.append(data.constData() + start, take);
      // With 4090 bytes pending and 10 arriving, 6 are kept and the rest is skipped up to the line
      // feed.
      pending.cut = take < end - start;
    }
    if (newline < 0) break;
    appendLine(std::exchange(pending.line, {}));
    pending.cut = false;
    start = newline + 1;
  }
  // Once the text is full nothing more can be kept, so nothing is held back either.
  if (full()) pending = {};
}

void CoreLogBuffer::finish(Stream stream) {
  Pending& pending = pending_[static_cast<std::size_t>(stream)];
  // Output that ended in a line feed leaves nothing pending and gains no blank line.
  if (!pending.line.isEmpty()) appendLine(std::exchange(pending.line, {}));
  pending.cut = false;
}

void CoreLogBuffer::clear() {
  text_.clear();
  pending_ = {};
}

}  // namespace nimbo
