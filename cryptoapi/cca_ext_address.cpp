/*
 * Loads extadr.cfg from the configured folder into the context and splits such data into left and
 * right address pairs. The folder setting leads to a path, any earlier buffer is dropped, and
 * read_from_file hands over a new one that the context owns. MapLineReader only points at its
 * bytes, so the buffer must outlive it. It moves forward only: lines passed over for one separator
 * are gone, and a search for another separator needs a new reader.
 */
#include "cca_ext_address.h"

#include <cstdlib>
#include <cstring>

#include "capi/capi_error.h"
#include "cca_error.h"
#include "cca_store_walk.h"
#include "fs/file_ops.h"
#include "tmr_conf.h"

namespace zdms {

namespace {
constexpr size_t kMaxExtAddressFile = 16u << 20;
}

std::string TrimBoth(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool MapLineReader::ReadBufferLine(std::string &line) {
  if (stopped_ || pos_ >= length_) return false;
  size_t end = pos_;
  while (end < length_ && data_[end] != '\n' && data_[end] != '\0') ++end;
  // The LF counts towards the limit: 4095 characters plus LF pass, 4096 plus LF do not. A line
  // that is too long ends the reading for good instead of being skipped.
  size_t with_lf = end - pos_ + (end < length_ && data_[end] == '\n' ? 1 : 0);
  if (with_lf > kMaxMapLine) {
    stopped_ = true;
    return false;
  }
  line.assign(reinterpret_cast<const char *>(data_ + pos_), end - pos_);
  if (end < length_ && data_[end] == '\0') {
    stopped_ = true;  // the data ends at a NUL byte; the text before it is the last line
    pos_ = length_;
  } else {
    // After a last line without LF this goes one past the length, which the test at the top
    // accepts as the end.
    pos_ = end + 1;
  }
  return true;
}

bool MapLineReader::ReadMapLine(const char *separator, std::string &left, std::string &right) {
  std::string line;
  while (ReadBufferLine(line)) {
    line = TrimBoth(line);
    // The first separator splits the line: "a>>b>>c" gives "a" and "b>>c".
    size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    left = TrimBoth(line.substr(0, at));
    right = TrimBoth(line.substr(at + std::strlen(separator)));
    if (!left.empty() && !right.empty()) return true;
  }
  return false;
}

int read_from_file(CryptoApiContext *ctx, const std::string &path, uint8_t **data,
                   uint32_t *length) {
  *data = nullptr;
  *length = 0;
  struct ::stat st;
  if (!zv::stat_path(path, st) || !S_ISREG(st.st_mode)) {
    zv::capi::set_last_error(zv::capi::kErrFileNotFound);
    RecordCcaError(ctx, true, 0x4047, path.c_str(), "GENERIC_READ", "CreateFile()",
                   "read_from_file()");
    return -1;
  }
  if (size_t(st.st_size) > kMaxExtAddressFile) {
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, true, 0x4048, path.c_str(), nullptr, "GetFileSize()", "read_from_file()");
    return -1;
  }
  std::string text;
  uint32_t rc = zv::read_file(path, text);
  if (rc != 0) {
    // Only the low 16 bits become the system error: 0x80070005 would be stored as 5.
    zv::capi::set_last_error(rc & 0xFFFFu);
    RecordCcaError(ctx, true, 0x4049, path.c_str(), nullptr, "ReadFile()", "read_from_file()");
    return -1;
  }
  // The extra byte gives an empty file a non-null buffer too. It is neither set nor counted in the
  // length, so the data must not be read as a C string.
  auto *buf = static_cast<uint8_t *>(std::malloc(text.size() + 1));
  if (!buf) {
    RecordCcaError(ctx, false, 0x4009, nullptr, nullptr, "malloc", "read_from_file()");
    return -1;
  }
  std::memcpy(buf, text.data(), text.size());
  *data = buf;
  *length = uint32_t(text.size());
  return 0;
}

int load_extended_address_from(CryptoApiContext *ctx, const std::string &folder) {
  if (folder.empty()) return 0;
  if (folder[0] != '/') {
    log_event("extadr.cfg is not read: the folder \"" + folder + "\" is not an absolute path");
    return 0;
  }
  std::string path = folder;
  // "/etc/x" and "/etc/x/" both lead to "/etc/x/extadr.cfg".
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += "extadr.cfg";
  std::free(ctx->ext_address);
  ctx->ext_address = nullptr;
  ctx->ext_address_length = 0;
  // The result is dropped on purpose. On failure the context keeps a null buffer and the recorded
  // error, so last_error can be nonzero although the caller gets 0.
  read_from_file(ctx, path, &ctx->ext_address, &ctx->ext_address_length);
  return 0;
}

int load_extented_address_file(CryptoApiContext *ctx) {
  char folder[260] = {};
  ResultCode rc = TMR_ConfGetPath(TMR_ConfSection(), "Path", folder, "", nullptr);
  if (ZV_FAILED(rc)) {
    RecordCcaError(ctx, false, 0x404F, TMR_ConfSection(), "Path", "TMR_ConfGetPath()",
                   "load_extented_address_file()");
    return -1;
  }
  return load_extended_address_from(ctx, folder);
}

}  // namespace zdms
