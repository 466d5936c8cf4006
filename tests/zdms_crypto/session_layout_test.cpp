// The splitting of session-key buffers and encrypted blocks: every field in its place, and
// every lying length refused before a byte outside the block is taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cca_session_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void append(Bytes &b, size_t n, uint8_t fill) { b.insert(b.end(), n, fill); }

bool inside(const zdms::ByteSpan &s, const Bytes &b) {
  return s.data >= b.data() && s.data + s.size <= b.data() + b.size();
}

// ciphertext (c bytes of 'C') | blob (B of 'K') | B | IV (L of 'I') | L | imitation (M of 'M') | M
// with the length fields as given (file == false leaves out blob and B).
Bytes block(bool file, size_t c, uint32_t b, uint32_t l, uint32_t m, size_t b_real, size_t l_real,
            size_t m_real) {
  Bytes out;
  append(out, c, 'C');
  if (file) {
    append(out, b_real, 'K');
    append(out, b);
  }
  append(out, l_real, 'I');
  append(out, l);
  append(out, m_real, 'M');
  append(out, m);
  return out;
}

TEST(SessionLayout, FileBlocksSplitOnlyWhenEveryLengthFits) {
  struct Case {
    const char *name;
    size_t c;
    uint32_t b, l, m;
    bool ok;
  };
  const Case cases[] = {
      {"usual", 10, 48, 8, 4, true},
      {"largest fields", 1, 1024, 256, 256, true},
      {"empty ciphertext", 0, 48, 8, 4, false},
      {"B above 1024", 10, 1025, 8, 4, false},
      {"L above 256", 10, 48, 257, 4, false},
      {"M above 256", 10, 48, 8, 257, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = block(true, c.c, c.b, c.l, c.m, c.b, c.l, c.m);
    zdms::FileBlockParts p;
    ASSERT_EQ(zdms::split_file_block(b.data(), b.size(), p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.ciphertext.size, c.c);
    EXPECT_EQ(p.key_blob.size, c.b);
    EXPECT_EQ(p.iv.size, c.l);
    EXPECT_EQ(p.imitation.size, c.m);
    EXPECT_EQ(p.ciphertext.data[0], 'C');
    EXPECT_EQ(p.key_blob.data[0], 'K');
    EXPECT_EQ(p.iv.data[0], 'I');
    EXPECT_EQ(p.imitation.data[0], 'M');
  }
}

TEST(SessionLayout, LyingLengthsNeverReachOutsideTheBlock) {
  // Each field of a good block set to every value that lies, in both block kinds; whatever
  // split succeeds must stay inside the bytes it was given.
  const uint32_t values[] = {0,    1,          3,          4,          7,         8,   9,
                             47,   48,         49,         255,        256,       257, 1024,
                             1025, 0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFFC, 0xFFFFFFFF};
  for (bool file : {false, true}) {
    const Bytes good = block(file, 5, 48, 8, 4, 48, 8, 4);
    const size_t n = good.size();
    std::vector<size_t> fields = {n - 4, n - 12};
    if (file) fields.push_back(n - 24);
    for (size_t at : fields) {
      for (uint32_t v : values) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
        // Every prefix too, so that the fields near the start are met as well.
        for (size_t len = 0; len <= n; ++len) {
          if (file) {
            zdms::FileBlockParts p;
            if (!zdms::split_file_block(b.data(), len, p)) continue;
            EXPECT_TRUE(inside(p.ciphertext, b) && inside(p.key_blob, b) && inside(p.iv, b) &&
                        inside(p.imitation, b));
            EXPECT_LE(p.ciphertext.size + p.key_blob.size + p.iv.size + p.imitation.size + 12, len);
            EXPECT_GT(p.ciphertext.size, 0u);
          } else {
            zdms::SessionBlockParts p;
            if (!zdms::split_session_block(b.data(), len, p)) continue;
            EXPECT_TRUE(inside(p.ciphertext, b) && inside(p.iv, b) && inside(p.imitation, b));
            EXPECT_EQ(p.ciphertext.size + p.iv.size + p.imitation.size + 8, len);
            EXPECT_GT(p.ciphertext.size, 0u);
          }
        }
      }
    }
  }
}

TEST(SessionLayout, KeyBuffers) {
  struct Case {
    uint32_t l;
    size_t length;
    bool ok;
  };
  const Case cases[] = {
      {8, 60, true},           {8, 13, true},           {8, 12, false},   {0, 5, true},
      {0, 4, false},           {300, 400, false},       {256, 300, true}, {257, 300, false},
      {0xFFFFFFFF, 60, false}, {0xFFFFFFFD, 60, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + " " + std::to_string(c.length));
    Bytes b;
    append(b, c.l);
    append(b, c.length - 4, 'x');
    zdms::SessionKeyParts p;
    ASSERT_EQ(zdms::split_session_key(b.data(), b.size(), p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.iv.size, c.l);
    EXPECT_EQ(p.key_blob.size, c.length - 4 - c.l);
    EXPECT_TRUE(inside(p.iv, b) && inside(p.key_blob, b));
  }
  for (size_t len = 0; len < 4; ++len) {
    Bytes b(len, 0);
    zdms::SessionKeyParts p;
    EXPECT_FALSE(zdms::split_session_key(b.data(), len, p));
  }
}

}  // namespace
