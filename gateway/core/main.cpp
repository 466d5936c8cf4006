// The gateway program. Start-up, the console loop and shutdown arrive with the gateway core;
// until then it reports what it would start and ends.
#include <cstdio>

int main() {
  std::printf("tmrdrq: the gateway core is not built yet; nothing is started.\n");
  return 0;
}
