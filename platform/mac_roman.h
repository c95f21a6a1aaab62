#pragma once
// Messages and texts arrive as 8-bit Mac Roman; everything else speaks UTF-8.
#include <string>

std::string MacRomanToUtf8(const std::string& text);
