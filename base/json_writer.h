// A streaming JSON writer for large documents (session files holding whole pages).
//
// It writes the exact text of nlohmann's dump(2, ' ', false, replace) for the same values
// in the same order: members and elements one per line with two-space indentation, "[]"
// and "{}" for empty containers, the same escapes (\" \\ \b \f \n \r \t, other control
// characters as \u00xx, everything else as is), invalid UTF-8 written with U+FFFD as
// nlohmann replaces it, and the same number forms. Long strings are escaped a machine word
// at a time instead of through a tree of values copied from the records.
//
// The writer appends to a string it borrows; the caller opens and closes every container
// in order (key() before each member's value). One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::int64_t value);
  void number(double value);
  void boolean(bool value);
  void null();

 private:
  // Before a value: the separator and the indentation its container gives it.
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t level);

  std::string& out_;
  // Per open container, the number of entries written so far.
  std::vector<std::size_t> counts_;
  bool afterKey_ = false;
};

// Appends `text` as a JSON string, quotes included, escaped as above.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace base
