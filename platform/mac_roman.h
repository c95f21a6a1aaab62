#pragma once
// Messages and texts arrive as 8-bit Mac Roman; everything else speaks UTF-8.
#include <string>

namespace kv {

std::string MacRomanToUtf8(const std::string& text);
// UTF-8 text in Mac Roman, the character set of the text chunks of AIFF files; a character
// Mac Roman lacks becomes missing, as does each byte of a malformed sequence.
std::string Utf8ToMacRoman(const std::string& text, char missing = '?');

}  // namespace kv
