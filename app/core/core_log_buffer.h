// The captured output of a running core: both streams, line by line, each line ended by a line
// feed. Only the first output of a run is kept: lines are added while the text holds fewer than
// kCap characters and dropped afterwards, so the cause of an early exit is never pushed out by
// what follows it.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

namespace nimbo {

class CoreLogBuffer {
 public:
  enum class Stream { output = 0, error = 1 };

  static constexpr qsizetype kCap = 6000;
  // A line longer than this is cut; the rest of it up to its line feed is dropped. A core that
  // prints without line feeds thus never fills the memory.
  static constexpr qsizetype kMaxLineBytes = 4096;

  // Raw bytes as they arrive; complete lines are decoded as UTF-8 (invalid sequences become
  // replacement characters) and appended.
  void feed(Stream stream, const QByteArray& data);
  // The stream has ended: its unfinished last line counts as a line.
  void finish(Stream stream);
  void clear();

  const QString& text() const { return text_; }
  bool full() const { return text_.size() >= kCap; }

 private:
  struct Pending {
    QByteArray line;
    bool cut = false;
  };

  void appendLine(QByteArray line);

  QString text_;
  std::array<Pending, 2> pending_;
};

}  // namespace nimbo
