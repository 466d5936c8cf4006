// The gateway program.
#include "startup.h"

int main(int argc, char **argv) { return gw::tmrdrq_main(argc, argv); }
