#pragma once
// What korvanto-batch --version prints.
#include <string>

namespace kv {

// The program's version, then the versions of the synthesiser it links and of the MP3 encoder
// that this process finds now (the LAME library through the loader's search), one per line.
std::string VersionText();

}  // namespace kv
