// The extended-address file extadr.cfg: forced ("left>>right") and fallback ("left==right")
// address substitutions, read whole into the context.
#pragma once
#include <cstdint>
#include <string>

#include "cca_context.h"

namespace zdms {

constexpr size_t kMaxMapLine = 4096;  // a line with its LF

// One substitution line reader over the buffer. Each call gives the next line that holds the
// separator with two non-empty sides; false at the end of the usable data (end, NUL byte, or
// a line longer than the limit).
class MapLineReader {
 public:
  MapLineReader(const uint8_t *data, size_t length) : data_(data), length_(length) {}
  bool ReadMapLine(const char *separator, std::string &left, std::string &right);

 private:
  bool ReadBufferLine(std::string &line);
  const uint8_t *data_;
  size_t length_;
  size_t pos_ = 0;
  bool stopped_ = false;
};

// Blanks, tabs and CR stripped at both ends.
std::string TrimBoth(const std::string &s);

// Reads <folder>/extadr.cfg into the context. Only an absolute folder is used: an empty or
// relative one leaves the context without the file (never the current folder). A missing file
// is no failure (0x4047 stays recorded). Returns 0.
int load_extended_address_from(CryptoApiContext *ctx, const std::string &folder);

// Reads [TmrSmime] Path through the key-value layer and loads <Path>/extadr.cfg as above.
// 0, or -1 when the setting cannot be read (0x404F).
int load_extented_address_file(CryptoApiContext *ctx);

// Reads the whole file into a new buffer (freed with free). 0 or -1 (0x4047, 0x4048, 0x4009,
// 0x4049 recorded).
int read_from_file(CryptoApiContext *ctx, const std::string &path, uint8_t **data,
                   uint32_t *length);

}  // namespace zdms
