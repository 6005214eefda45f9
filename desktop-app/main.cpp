// Tessaro desktop program.
#include "desktop-app/entry.h"

int main(int argc, char** argv) { return tessaro::desktop::RunMain(argc, argv); }
