// libFuzzer target for the session-file reader (`korvi import` and the history panel's
// import): the input is a file's bytes. Besides the sanitizers' findings, it stops when the
// reader fails other than with one of its messages, or when what it returns breaks the
// rules a stored session relies on: every atom and link of the new session, a fresh id for
// every atom, parents only among the returned atoms; and the result, written out as a file
// again, must read back with the same atoms and links.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "store/session_file.h"

namespace {

void check(bool rule) {
  if (!rule) std::abort();
}

void checkShape(const store::SessionFile& file) {
  std::set<std::string> ids;
  for (const auto& atom : file.atoms) {
    check(atom.session_id == file.session.id);
    check(ids.insert(atom.id).second);
  }
  check(!ids.contains(file.session.id));
  for (const auto& atom : file.atoms) check(!atom.parent_id || ids.contains(*atom.parent_id));
  for (const auto& link : file.skiaLinks) check(link.session_id == file.session.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  store::SessionFile file;
  try {
    file = store::readSessionFile(bytes);
  } catch (const store::SessionFileError&) {
    return 0;
  } catch (...) {
    std::abort();
  }
  checkShape(file);
  auto again =
      store::readSessionFile(store::serializeSessionFile(file.session, file.atoms, file.skiaLinks));
  checkShape(again);
  check(again.atoms.size() == file.atoms.size());
  check(again.skiaLinks.size() == file.skiaLinks.size());
  for (std::size_t i = 0; i < file.atoms.size(); ++i) {
    check(again.atoms[i].title == file.atoms[i].title);
    check(again.atoms[i].body == file.atoms[i].body);
    check(again.atoms[i].parent_id.has_value() == file.atoms[i].parent_id.has_value());
  }
  return 0;
}
