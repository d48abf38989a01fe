#include "common/log.h"

int main() {
  kiv::log::Printf("kiv %s", KIV_VERSION);
  return 0;
}
