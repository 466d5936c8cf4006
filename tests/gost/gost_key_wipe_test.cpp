// The meshed decryption works on copies of the content key (its words, and every meshed key)
// in its own stack frame. Those copies must be gone when it returns: a plain memset of a local
// that is not read again is removed by the optimiser, and the key would stay in the stack for
// whatever runs next to read. The test decrypts, then looks through the stack area the call
// used for the key words the call held last.
#include <gtest/gtest.h>
#include <string.h>

#include <cstring>
#include <vector>

#include "gost28147_meshed.h"

namespace {

constexpr size_t kProbeBytes = 16384;

struct Case {
  const char *name;
  size_t length;  // up to 1024: the caller's own key; beyond it: a meshed key
};

[[gnu::noinline]] void decrypt(const uint8_t key[32], const uint8_t *in, uint8_t *out, size_t n) {
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Gost28147CfbDecryptMeshed(key, iv, in, out, n, GostTestParamSbox());
}

// Whether the stack area below the caller holds the 32 bytes. It reads what earlier calls
// left there: the asm hides from the compiler that the area was never written here.
[[gnu::noinline]] bool stack_holds(const uint8_t needle[32]) {
  uint8_t area[kProbeBytes];
  const uint8_t *p = area;
  asm volatile("" : "+r"(p) : : "memory");
  return memmem(p, kProbeBytes, needle, 32) != nullptr;
}

// Zeroes the stack area below the caller, so that only what runs afterwards leaves bytes there.
[[gnu::noinline]] void scrub_stack() {
  uint8_t area[kProbeBytes];
  explicit_bzero(area, sizeof area);
}

// The key the call holds at its end: the given one, meshed once per 1 KB stretch after the
// first.
std::vector<uint8_t> last_key(const uint8_t key[32], size_t n) {
  uint32_t k[8];
  GostKeyWords(key, k);
  for (size_t pos = 1024; pos < n; pos += 1024) Gost28147MeshKey(k, GostTestParamSbox());
  std::vector<uint8_t> bytes(32);
  std::memcpy(bytes.data(), k, 32);  // the words in the cipher's little-endian order
  explicit_bzero(k, sizeof k);
  return bytes;
}

TEST(Gost28147Meshed, DecryptionLeavesNoKeyInTheStack) {
  const Case cases[] = {{"one stretch", 100}, {"three stretches", 3000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(0xA0 + i * 7);
    const std::vector<uint8_t> held = last_key(key, c.length);
    scrub_stack();
    ASSERT_FALSE(stack_holds(held.data())) << "the fixture itself left the key behind";
    std::vector<uint8_t> in(c.length, 0x5A), out(c.length);
    decrypt(key, in.data(), out.data(), c.length);
    EXPECT_FALSE(stack_holds(held.data()));
  }
}

}  // namespace
