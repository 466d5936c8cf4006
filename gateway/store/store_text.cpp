/*
 * Text helpers compute checksums, compare endings and split paths purely from their arguments,
 * while the file helpers ask the file system or rename in it. Setting a file aside probes for a
 * free name, renames, and reports through the same error stack as other failed steps. The CRC
 * tables, built on first use, are the only state kept between calls.
 */
#include "store/store_text.h"

#include <sys/stat.h>

#include <array>

#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace store_text {

uint32_t crc32(std::string_view text) {
  // Eight bytes a step (slicing by eight): tables[k][b] is the CRC of byte b followed by k
  // zero bytes, so the CRC of eight bytes is the XOR of eight look-ups.
  static const auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Row k extends row k - 1 by one zero byte, so the first row must be complete before this
    // loop.
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
  }();
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size();
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    // The running CRC covers four bytes, so it is folded into the first four of the eight;
    // assembling them by shifts gives the same result on any byte order.
    const uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                             uint32_t{p[3]} << 24);
    c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
        tables[4][lo >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
        tables[0][p[7]];
  }
  // The up to seven bytes left over go one at a time; empty text skips both loops and yields 0.
  for (; n > 0; ++p, --n) c = tables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool beside_side_file(std::string_view message, std::string_view folder,
                      std::string_view side_name) {
  constexpr std::string_view kSideSuffix = ".hdr";
  if (!ends_with(side_name, kSideSuffix)) return false;
  const std::string_view stem = side_name.substr(0, side_name.size() - kSideSuffix.size());
  // The length test comes first and keeps the index at folder.size() in range: "/a" with
  // "1.eml.hdr" needs 2 + 1 + 5 = 8 bytes, as in "/a/1.eml".
  return message.size() == folder.size() + 1 + stem.size() &&
         message.substr(0, folder.size()) == folder && message[folder.size()] == '/' &&
         message.substr(folder.size() + 1) == stem;
}

std::vector<std::string> split_path(const std::string &path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

bool exists(const std::string &path, bool *is_dir) {
  struct ::stat st {};
  // On failure is_dir is left untouched, so callers must check the result first.
  if (!zv::stat_path(path, st)) return false;
  if (is_dir) *is_dir = S_ISDIR(st.st_mode);
  return true;
}

std::string set_aside(const std::string &path, const char *suffix, const char *reason) {
  std::string target = path + suffix;
  // Tries ".damaged", then ".damaged1" up to ".damaged99"; that last name is used without a probe.
  for (int n = 1; n < 100 && exists(target); ++n) target = path + suffix + std::to_string(n);
  const uint32_t rc = zv::rename_no_replace(path, target);
  std::string line = std::string(reason) + ": " + path;
  if (ZV_FAILED(rc)) {
    push_step(rc, "rename_no_replace", "set_aside");
    // An empty target is how callers learn that the rename failed.
    target.clear();
  } else {
    line += " -> " + target;
  }
  ZMSTACK_Write(1, 0xE0640009u, line.c_str());
  jlvl(1, "%s", line.c_str());
  return target;
}

void push_step(uint32_t code, const char *step, const char *function) {
  ZMSTACK_Write(1, 0xE0640002u, code, step, function);
}

}  // namespace store_text
