#include "cli/cli.hpp"

// vortiq takes no arguments: its configuration is the command stream and "vortiq.ini".
int main() { return vortiq::CLI().run(); }
