// PLACEHOLDER entry until the host program lands.
#include "control/program.h"
int main() { return 0; }
