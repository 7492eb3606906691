// The desktop program: see app/app_main.h for its start and stop.
#include "app/app_main.h"

int main(int argc, char** argv) {
  return appMain(argc, argv);
}
