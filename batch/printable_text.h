#pragma once
// Names as the programs print them: a file name may hold any byte but '/' and NUL, and a
// newline or a terminal escape in one would break the one-line-per-file format or drive the
// user's terminal.
#include <string>
#include <string_view>

namespace kv {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text);

// text for one line of a terminal or a log: UTF-8 characters as they are, but a control
// character (C0, DEL, C1) and a byte that is no part of a UTF-8 character are written as a
// backslash escape: "\n", "\r", "\t", else "\ooo" for each byte ("\033" for escape).
std::string PrintableText(std::string_view text);

// The bytes of text as lower-case hexadecimal, two digits a byte.
std::string HexBytes(std::string_view text);

}  // namespace kv
