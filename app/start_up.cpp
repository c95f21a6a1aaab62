/*
 * Carries the program from main's arguments to its exit status. RunWindowProgram sets the locale,
 * stores the arguments, answers a help request, and only then enters wxWidgets. KeptFileArguments
 * reads the same static store, so it returns nothing unless KeepArguments ran first.
 */
#include "app/start_up.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <wx/app.h>

namespace kv {

namespace {

std::vector<std::string>& Kept() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

void KeepArguments(int argc, char** argv) {
    Kept().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::filesystem::path> KeptFileArguments() {
    std::vector<std::filesystem::path> files;
    bool options = true;
    for (const std::string& word : Kept()) {
        if (options && word == "--") {
            options = false;
            continue;
        }
        // For "-x a -- -b" this keeps a and -b; a lone "-" before "--" is dropped as an option.
        if (word.empty() || (options && word[0] == '-')) continue;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(word, error);
        // Normalizing folds "." and ".." as text only, without following symbolic links.
        files.push_back(error ? std::filesystem::path(word) : absolute.lexically_normal());
    }
    return files;
}

void TakeUserLocale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
    // Only the character type changes; number formats and the other categories stay as the first
    // call left them.
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::optional<int> AnswerHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (word == "--help" || word == "-h") {
            std::fputs(kWindowUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

int RunWindowProgram(int argc, char** argv) {
    TakeUserLocale();
    KeepArguments(argc, argv);
    if (const std::optional<int> status = AnswerHelp(argc, argv)) return *status;
    return wxEntry(argc, argv);
}

}  // namespace kv
