/*
 * Binds a send decision to the exact text it was made for, by keeping a number and a SHA-256
 * digest side by side in a message's side file. Writers digest the text first, then put the keys,
 * and the decision reaches the file only with a Save. Readers digest the text at hand and accept
 * the number only when both digests agree, so a changed text falls back to undecided. The header
 * scan at the end is independent of the marks and yields a value that the protected mark can
 * store.
 */
#include "submit_marker.h"

#include <openssl/evp.h>

#include "conf_file.h"
#include "store/outbound_queue.h"
#include "zcom.h"

namespace smtpsess {

std::string text_digest(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), md, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0x2f becomes '2' then 'f', so a SHA-256 digest is
  // 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

SendMark send_mark(const conf_file &side_file, std::string_view text) {
  return send_mark_of(side_file, text_digest(text));
}

SendMark send_mark_of(const conf_file &side_file, const std::string &text_sha) {
  uint32_t mark = 0;
  std::string digest;
  const bool read = ZV_SUCCEEDED(outbound::get_send_mark(side_file, mark, digest));
  // A missing mark is the usual case: it leaves no entry behind.
  if (!read) ZMSTACK_Clear(3);
  // The empty check matters because text_digest returns an empty string on failure; without it, a
  // failed digest would match a side file that has none and its mark would be accepted.
  if (!read || digest.empty() || digest != text_sha) return SendMark::kNone;
  switch (mark) {
    case 1:
      return SendMark::kProtected;
    case 2:
      return SendMark::kAsIs;
    case 3:
      return SendMark::kDeclined;
    // Zero and unknown numbers count as undecided.
    default:
      return SendMark::kNone;
  }
}

bool is_marked_protected(const conf_file &side_file, std::string_view text) {
  return send_mark(side_file, text) == SendMark::kProtected;
}

uint32_t mark_answer(conf_file &side_file, SendMark answer, std::string_view text) {
  // Protected marks are refused here, before the side file is touched, since they also need a size
  // and go through put_protected_mark.
  if (answer != SendMark::kAsIs && answer != SendMark::kDeclined) return ZE_STEP_FAILED;
  const std::string digest = text_digest(text);
  if (digest.empty()) return ZE_STEP_FAILED;
  uint32_t rc = outbound::put_send_mark(side_file, static_cast<uint32_t>(answer));
  if (ZV_SUCCEEDED(rc)) rc = outbound::put_send_digest(side_file, digest);
  if (ZV_SUCCEEDED(rc)) rc = side_file.Save();
  return ZV_FAILED(rc) ? rc : 0;
}

uint32_t put_protected_mark(conf_file &side_file, std::string_view protected_text,
                            const std::string &hash) {
  const std::string digest = text_digest(protected_text);
  if (digest.empty()) return ZE_STEP_FAILED;
  uint32_t rc = outbound::put_send_mark(side_file, static_cast<uint32_t>(SendMark::kProtected));
  // An empty hash leaves a hash already in the side file as it is.
  if (ZV_SUCCEEDED(rc) && !hash.empty()) rc = outbound::put_package_hash(side_file, hash);
  if (ZV_SUCCEEDED(rc)) rc = outbound::put_send_digest(side_file, digest);
  // The filed copy is listed with this size, so it must be the protected text's.
  if (ZV_SUCCEEDED(rc))
    rc = outbound::put_size(side_file, static_cast<uint32_t>(protected_text.size()));
  return ZV_FAILED(rc) ? rc : 0;
}

uint32_t mark_protected(conf_file &side_file, std::string_view protected_text,
                        const std::string &hash) {
  uint32_t rc = put_protected_mark(side_file, protected_text, hash);
  // Comparing with 0 is enough, as put_protected_mark turns every success code into 0.
  if (rc == 0) rc = side_file.Save();
  return ZV_FAILED(rc) ? rc : 0;
}

std::string package_hash(std::string_view package) {
  constexpr std::string_view kName = "X-Message-Hash:";
  constexpr size_t kMaxHash = 400;
  // Only the package's own header, up to its first empty line.
  size_t end = package.find("\r\n\r\n");
  // With no empty line, end is npos and the whole package is scanned as header.
  std::string_view header = package.substr(0, end);
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find("\r\n", pos);
    std::string_view line = header.substr(pos, eol == header.npos ? header.npos : eol - pos);
    // The name must match in case, and a line with nothing after the colon is passed over. The
    // first line that has a value decides: if it is malformed, the result is empty and later lines
    // are not tried.
    if (line.size() > kName.size() && line.compare(0, kName.size(), kName) == 0) {
      std::string value(line.substr(kName.size()));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      // Pairs joined by single spaces take 3n - 1 characters, so "2F 4A" has 5 and 5 % 3 is 2; a
      // value of spaces only is trimmed to 0 and rejected.
      if (value.size() % 3 != 2 || value.size() > kMaxHash) return {};
      for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (i % 3 == 2 ? c != ' ' : !hex) return {};
      }
      return value;
    }
    if (eol == header.npos) break;
    pos = eol + 2;
  }
  return {};
}

}  // namespace smtpsess
