// Writes or checks ui/bridge_protocol.ts, the page's copy of the bridge's protocol.
//   bridge_protocol_ts --write FILE   writes the TypeScript generated from ui/bridge_protocol.h
//   bridge_protocol_ts --check FILE   fails (status 1) unless FILE holds exactly that text
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ui/bridge_protocol.h"

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::string_view(argv[1]) != "--write" && std::string_view(argv[1]) != "--check")) {
    std::fprintf(stderr, "usage: bridge_protocol_ts --write|--check FILE\n");
    return 2;
  }
  const std::string generated = ui::bridgeProtocolTypeScript();
  if (std::string_view(argv[1]) == "--write") {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << generated;
    return out ? 0 : 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string committed((std::istreambuf_iterator<char>(in)), {});
  if (committed == generated) return 0;
  std::fprintf(stderr,
               "%s does not match the commands and events of ui/bridge_protocol.h.\n"
               "Run `cmake --build build --target bridge_protocol_update` and commit the file.\n",
               argv[2]);
  return 1;
}
