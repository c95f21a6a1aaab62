// The program's entry: the locale and --help first, then the toolkit constructs MyApp and runs
// start-up, the event loop and exit.
#include "app/korvanto_app.h"
#include "app/start_up.h"

wxIMPLEMENT_APP_NO_MAIN(kv::MyApp);

int main(int argc, char** argv) { return kv::RunWindowProgram(argc, argv); }
