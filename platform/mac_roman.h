#pragma once
// Messages and texts arrive as 8-bit Mac Roman; everything else speaks UTF-8.
#include <string>

std::string MacRomanToUtf8(const std::string& text);
// UTF-8 as Mac Roman, for texts that go into a message; what Mac Roman lacks becomes '?'.
std::string Utf8ToMacRoman(const std::string& text);
