/*
 * Makes and checks salted PBKDF2-HMAC-SHA256 password verifiers, with a small in-process memory of
 * successful checks in front of the slow derivation. A new verifier carries its salt, iteration
 * count and hash as text; a check parses that text, derives again with the same salt and count,
 * and compares. The remembering check first looks for the verifier together with a keyed MAC of
 * the password, and on a miss runs the full check and stores the pair if it matched. One mutex
 * guards the drawing of the key and the entries, and is not held during the derivation.
 */
#include "servers/imap/imap_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr const char *kPrefix = "$pbkdf2-sha256$";
// Used for new verifiers; a check takes the count from the stored text, so changing this leaves
// existing verifiers usable.
constexpr int kIterations = 20000;
constexpr int kHashBytes = 32;
constexpr int kMaxIterations = 10000000;

std::string to_hex(const unsigned char *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Takes lower-case digits, as to_hex writes them: "af" gives 10, then 10 * 16 + 15 = 175. An odd
// length is refused.
bool from_hex(const std::string &hex, std::vector<unsigned char> &out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool derive(const std::string &password, const std::vector<unsigned char> &salt, int iterations,
            unsigned char *out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                           out) == 1;
}

struct parsed_verifier {
  int iterations = 0;
  std::vector<unsigned char> salt, hash;
};

bool parse(const std::string &stored, parsed_verifier &v) {
  if (stored.rfind(kPrefix, 0) != 0) return false;
  const std::string rest = stored.substr(std::char_traits<char>::length(kPrefix));
  const size_t a = rest.find('$');
  if (a == std::string::npos) return false;
  const size_t b = rest.find('$', a + 1);
  if (b == std::string::npos) return false;
  char *end = nullptr;
  const long it = std::strtol(rest.c_str(), &end, 10);
  // The number must end exactly at the '$', so "12x$" is refused. The range also catches a number
  // too large for strtol, which returns LONG_MAX, and makes the cast to int fit.
  if (end != rest.c_str() + a || it < 1 || it > kMaxIterations) return false;
  v.iterations = static_cast<int>(it);
  // The hash must have the exact size because the compare reads kHashBytes from it.
  return from_hex(rest.substr(a + 1, b - a - 1), v.salt) && !v.salt.empty() &&
         from_hex(rest.substr(b + 1), v.hash) && v.hash.size() == kHashBytes;
}

}  // namespace

std::string make_password_verifier(const std::string &password) {
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  unsigned char hash[kHashBytes];
  if (!derive(password, salt, kIterations, hash)) return {};
  return std::string(kPrefix) + std::to_string(kIterations) + "$" +
         to_hex(salt.data(), salt.size()) + "$" + to_hex(hash, kHashBytes);
}

bool is_password_verifier(const std::string &stored) {
  parsed_verifier v;
  return parse(stored, v);
}

bool check_password_verifier(const std::string &stored, const std::string &password) {
  parsed_verifier v;
  if (!parse(stored, v)) return false;
  unsigned char hash[kHashBytes];
  if (!derive(password, v.salt, v.iterations, hash)) return false;
  return CRYPTO_memcmp(hash, v.hash.data(), kHashBytes) == 0;
}

namespace {

constexpr size_t kRemembered = 64;

struct remembered_login {
  std::string verifier;
  unsigned char mac[kHashBytes];
};

struct login_memory {
  std::mutex lock;
  bool keyed = false;
  unsigned char key[kHashBytes];
  std::deque<remembered_login> entries;  // the newest first
};

login_memory &memory() {
  static login_memory *m = new login_memory;  // never destroyed: threads may log in at exit
  return *m;
}

// The password's MAC under the process key (drawn at first use); false when there is no key.
bool mac_of(login_memory &m, const std::string &password, unsigned char *out) {
  {
    std::lock_guard<std::mutex> guard(m.lock);
    // A failed draw leaves keyed false, so the next call tries again. Once drawn the key no longer
    // changes, which is why HMAC can read it after the lock is released.
    if (!m.keyed) m.keyed = RAND_bytes(m.key, kHashBytes) == 1;
    if (!m.keyed) return false;
  }
  unsigned int length = 0;
  return HMAC(EVP_sha256(), m.key, kHashBytes,
              reinterpret_cast<const unsigned char *>(password.data()), password.size(), out,
              &length) != nullptr &&
         length == kHashBytes;
}

}  // namespace

bool check_password_remembered(const std::string &stored, const std::string &password) {
  login_memory &m = memory();
  unsigned char mac[kHashBytes];
  const bool keyed = mac_of(m, password, mac);
  if (keyed) {
    std::lock_guard<std::mutex> guard(m.lock);
    for (const auto &e : m.entries)
      if (e.verifier == stored && CRYPTO_memcmp(e.mac, mac, kHashBytes) == 0) return true;
  }
  if (!check_password_verifier(stored, password)) return false;
  if (keyed) {
    std::lock_guard<std::mutex> guard(m.lock);
    // Another thread may have stored the same verifier during the derivation; removing that entry
    // first keeps one per verifier.
    for (auto it = m.entries.begin(); it != m.entries.end(); ++it)
      if (it->verifier == stored) {
        m.entries.erase(it);
        break;
      }
    remembered_login entry;
    entry.verifier = stored;
    std::memcpy(entry.mac, mac, kHashBytes);
    m.entries.push_front(std::move(entry));
    // A hit does not move its entry, so the one dropped here was stored longest ago, even if it
    // was used recently.
    if (m.entries.size() > kRemembered) m.entries.pop_back();
  }
  return true;
}
