#include <cstdio>

#include "base/app_info.h"

int main() {
  std::printf("%s %s\n", base::kProductName.data(), base::kVersion.data());
  return 0;
}
