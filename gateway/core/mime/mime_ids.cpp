/*
 * Derives repeatable identifiers for a message from its content. message_seed feeds the fields,
 * bodies and attachments, with embedded messages recursively, into one SHA-256 digest.
 * make_boundary and make_message_id hash that seed again with a tag and an index, then turn the
 * resulting bytes into characters or digits. The Message-Id also carries the host name, which is
 * looked up once and cached.
 */
#include "core/mime/mime_ids.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/mime/nfmessage.h"

namespace {

const char kB36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct Digest {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Digest() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  // Each piece is preceded by its length, so that shifting bytes between fields changes it.
  void add(std::string_view piece) {
    // "ab" then "c" goes in as 2, ab, 1, c, but "a" then "bc" as 1, a, 2, bc.
    uint64_t n = piece.size();
    EVP_DigestUpdate(ctx.get(), &n, sizeof n);
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  }
  void add(int64_t v) { EVP_DigestUpdate(ctx.get(), &v, sizeof v); }
  // Call it once, after the last add: finalising ends the digest.
  std::string finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return std::string(reinterpret_cast<char *>(md), len);
  }
};

// The order of the adds is part of the result: moving, adding or dropping one changes the
// identifiers of existing messages.
void add_message(Digest &d, const nfmessage &m) {
  d.add(m.sendername);
  d.add(m.senderaddr);
  d.add(m.subject);
  d.add(m.notifhash);
  d.add(m.date);
  d.add(int64_t(m.codepage));
  d.add(m.message_id);
  for (const nfrecipient &r : m.recips) {
    d.add(r.name);
    d.add(r.address);
    d.add(int64_t(r.kind));
  }
  d.add(m.textbody);
  d.add(m.htmlbody);
  for (const nfatt &a : m.atts) {
    if (a.simple) {
      d.add(std::string_view("simple"));
      d.add(a.simple->filename);
      d.add(a.simple->mimetype);
      d.add(a.simple->subtype);
      d.add(a.simple->contentid);
      d.add(a.simple->data);
    }
    if (a.embedded) {
      d.add(std::string_view("embedded"));
      add_message(d, *a.embedded);
    }
  }
}

// A further digest of seed and a tag: the pseudo-random source of one value.
std::string derive(const std::string &seed, std::string_view tag, unsigned index) {
  // The tag keeps a boundary and a Message-Id with the same seed and index 0 unrelated.
  Digest d;
  d.add(seed);
  d.add(tag);
  d.add(int64_t(index));
  return d.finish();
}

std::string resolve_host_name() {
  char name[256] = {};
  // The last byte stays zero, so a name that fills the buffer is still terminated.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "noname";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo *res = nullptr;
  std::string out = name;
  if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
    if (res->ai_canonname && res->ai_canonname[0]) out = res->ai_canonname;
    freeaddrinfo(res);
  }
  // Only characters that may stand in a domain part.
  std::string clean;
  // Other characters are dropped, not replaced: "my_host" becomes "myhost".
  for (char c : out)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '.')
      clean += c;
  return clean.empty() ? "noname" : clean;
}

}  // namespace

std::string message_seed(const nfmessage &msg) {
  Digest d;
  add_message(d, msg);
  return d.finish();
}

std::string make_boundary(const std::string &seed, int64_t time, unsigned index) {
  std::string out = "------------Boundary-00=_";
  // Unsigned, so a negative time cannot give a negative index into kB36. A time of 100 is 2 * 36 +
  // 28 and is written "S200".
  uint64_t t = uint64_t(time);
  for (int i = 0; i < 4; ++i) {
    out += kB36[t % 36];
    t /= 36;
  }
  std::string r = derive(seed, "boundary", index);
  for (int i = 0; i < 16; ++i) out += kB36[static_cast<unsigned char>(r[i]) % 36];
  return out;
}

std::string make_message_id(const std::string &seed, int64_t time) {
  std::string r = derive(seed, "message-id", 0);
  // The cast stops bytes from 0x80 up being sign-extended where char is signed. Bytes 01 86 A5
  // make 100005, which as the thread value prints as 00005.
  auto u = [&](int i) { return uint32_t(static_cast<unsigned char>(r[i])); };
  uint32_t counter = (u(0) << 16 | u(1) << 8 | u(2)) & 0xFFFFFF;
  uint32_t thread = (u(3) << 16 | u(4) << 8 | u(5)) % 100000;
  char buf[64];
  snprintf(buf, sizeof buf, "<%08X.%06X.%05u@", uint32_t(time), counter, thread);
  return buf + local_host_name() + ">";
}

const std::string &local_host_name() {
  // Resolved on the first call only; a later change of host name is not seen by this process.
  static const std::string name = resolve_host_name();
  return name;
}
