/*
 * Encodes one small message through the fixture and prints the package's first 1500 characters to
 * stderr.
 */
#include "smime_fixture.h"

using namespace smime_test;

TEST(Smoke, EncodePlain) {
  SmimeUser u;
  Items items;
  items.begin();
  standard_headers(items).body("Hello\r\n").attachment("a.txt", "abc").end();
  int rc = -2;
  std::string pkg = u.encode(items, 3, &rc);
  EXPECT_EQ(rc, 0) << stack_texts(1);
  fprintf(stderr, "%s\n", pkg.substr(0, 1500).c_str());
}
