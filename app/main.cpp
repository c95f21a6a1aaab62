// The program's entry: the toolkit constructs MyApp and runs start-up, the event loop and exit.
#include "app/korvanto_app.h"

wxIMPLEMENT_APP(kv::MyApp);
