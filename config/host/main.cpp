// Host program of the configuration module: opens its dialogs by name through the library.
#include <cstdio>

int main() {
  std::printf("tmrconf: the configuration dialogs are not built yet.\n");
  return 0;
}
