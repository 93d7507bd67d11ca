#include "sample_service.h"

#include <cstdio>

int main() {
  std::fprintf(stderr, "brindex-sample-service: not written yet\n");
  return 1;
}
