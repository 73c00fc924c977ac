#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/hidden_input.h"

namespace nimbo::cli {

bool standardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<QString> readHiddenLine(const QString& prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(input, &saved)) return std::nullopt;
  // Line input stays on so that editing keys work; only the echo goes, before the prompt shows,
  // so that nothing typed after seeing it is echoed.
  // When the echo cannot be turned off, nothing is read: the secret would show as typed.
  if (!SetConsoleMode(input,
                      (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
    return std::nullopt;
  }
  std::fputs(prompt.toUtf8().constData(), stderr);
  std::fflush(stderr);

  // The console's wide-character read: the UTF-8 code page does not carry non-ASCII input.
  std::wstring line;
  bool ended = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD count = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr) ||
        count == 0) {
      ended = true;
      break;
    }
    line.append(buffer, count);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  SetConsoleMode(input, saved);
  std::fputc('\n', stderr);

  if (const auto end = line.find_first_of(L"\r\n"); end != std::wstring::npos) {
    line.resize(end);
  } else if (ended) {
    return std::nullopt;
  }
  return QString::fromWCharArray(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace nimbo::cli
