/*
 * Turns JSON documents into bytes and writes each output line in full, with its line break and
 * flush, through one overridable function.
 */
#include "cli/console.h"

#include "cli/json_views.h"

namespace nimbo::cli {

void Console::printJson(const Json& document) { write(out_, documentText(document)); }

void Console::printJsonLine(const Json& document) { write(out_, documentText(document, -1)); }

void Console::write(std::FILE* stream, const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace nimbo::cli
