// The installer's entry. It reads no argument, no environment and no settings.
#include "wizard/installer_app.h"

int main(int, char** argv) { velmora::run_installer(argv[0]); }
