#pragma once
// UTF-8, written and read in one place: names, messages and tags all go through these.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Appends code point as UTF-8 (one to four bytes). The caller gives a Unicode scalar value:
// at most U+10FFFF and no surrogate.
void AppendUtf8(std::string& out, char32_t code);

// The length (1 to 4) of the well-formed UTF-8 character that starts text[at], or 0 when none
// starts there: a stray or cut sequence, an overlong form, a surrogate, or a value past
// U+10FFFF. *code, when given, gets its code point (left alone on 0).
std::size_t Utf8CharacterAt(std::string_view text, std::size_t at, char32_t* code = nullptr);

// True when text is well-formed UTF-8 throughout.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace kv
