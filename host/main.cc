// korvi-window: the window. `korvi` (cli/) starts it in its own place with the arguments
// it was given; its only option is --automation (accept a WebDriver session).
#include <cstdio>
#include <string_view>

#include "host/host_app.h"

int main(int argc, char** argv) {
  host::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--automation") {
      std::fprintf(stderr, "korvi-window: unknown option '%s'\n", argv[i]);
      return 2;
    }
    options.automation = true;
  }
  char* toolkitArgs[] = {argv[0], nullptr};
  host::HostApp app(options);
  return app.run(1, toolkitArgs);
}
