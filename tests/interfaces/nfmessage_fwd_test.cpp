// The neutral form's forward declarations are enough to pass messages by pointer.
#include "nfmessage_fwd.h"

#include <gtest/gtest.h>

namespace {

const nfmessage *pass_through(const nfmessage *m) { return m; }

TEST(NfmessageFwd, DeclaredTypesPassByPointer) {
  const nfrecipient *r = nullptr;
  const nfatt *a = nullptr;
  const nfattSimple *s = nullptr;
  EXPECT_EQ(pass_through(nullptr), nullptr);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
