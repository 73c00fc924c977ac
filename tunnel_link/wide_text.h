// UTF-8 and UTF-16 text at the edge of the Windows interfaces.
#pragma once

#include <string>
#include <string_view>

namespace nimbo::tunnel {

std::wstring wideFromUtf8(std::string_view text);
std::string utf8FromWide(std::wstring_view text);

}  // namespace nimbo::tunnel
