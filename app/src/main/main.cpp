#include <cstdio>

#include "main/version.hpp"

int main() {
  std::printf("VQK LUMETRA %s\n", lumetra::app_version);
  return 0;
}
