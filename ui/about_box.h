#pragma once
// The About box: what Korvanto is, its licence, and the libraries it runs on with theirs.
#include <string>
#include <vector>

#include <wx/aboutdlg.h>

#include "audio/lame_loader.h"

class wxWindow;

namespace kv {

struct LibraryCredit {
    std::string name;     // "FluidSynth"
    std::string version;  // as the library reports itself at run time; empty when it does not
    std::string licence;  // "LGPL-2.1-or-later"
};

// The libraries of this process worth crediting, in the order the About box lists them. One is
// listed only when its code is really there: loaded with the program or, for LAME, found by
// the encoder's loader, which looks where lame says.
std::vector<LibraryCredit> LinkedLibraryCredits(const LameSearch& lame = DefaultLameSearch());

// The box's content: name, version, a line on what it does, copyright, licence and libraries.
wxAboutDialogInfo AboutBoxInfo(const LameSearch& lame = DefaultLameSearch());

// Shows the toolkit's About box over parent.
void ShowAboutBox(wxWindow* parent, const LameSearch& lame = DefaultLameSearch());

}  // namespace kv
