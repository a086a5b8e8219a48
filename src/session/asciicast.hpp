// The lines of an asciicast version 2 recording: one header object, then one event array
// per line. Every line is a whole JSON value ending in a newline, so a recording cut off
// after any line is still a valid file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorpex::session::asciicast {

struct Header {
  std::uint32_t width = 80;
  std::uint32_t height = 24;
  std::int64_t timestamp = 0;  // Unix seconds of the start
  std::string title;
};

// {"version":2,"width":…,"height":…,"timestamp":…,"title":…}
std::string header_line(const Header& header);
// [seconds, "o", text]: terminal output, `utf8` already valid UTF-8.
std::string output_line(double seconds, std::string_view utf8);
// [seconds, "r", "COLSxROWS"]: the terminal changed its size.
std::string resize_line(double seconds, std::uint32_t columns, std::uint32_t rows);

// Terminal output arrives in chunks that may cut a multi-byte character in two; JSON text
// must be valid UTF-8. feed() holds back an unfinished character at the end of a chunk
// until its next chunk completes it; bytes that can never form a character become U+FFFD.
class Utf8Stream {
 public:
  std::string feed(ByteView bytes);
  // What is held back, as U+FFFD; the stream starts over.
  std::string finish();

 private:
  std::string carry_;
};

}  // namespace vorpex::session::asciicast
