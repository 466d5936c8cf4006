// Store rules on a local folder alone: reading side files, matching, path checks.
#include <gtest/gtest.h>

#include "backends/sess/sync_store.h"
#include "core/shared/conf_file.h"
#include "support/scratch.h"
#include "zcom_base.h"

TEST(StoreRules, ReadsTheSharedPartOfASideFile) {
  zvtest::ScratchDir dir;
  const std::string side = dir.path() + "/a.eml.hdr";
  {
    conf_file cf;
    cf.PutString("Message", "pathname", dir.path() + "/a.eml");
    cf.PutULONG("Message", "size", 12);
    cf.PutULONG("Message", "crflags", 3);
    cf.PutString("Message", "entryid", "17");
    ASSERT_EQ(cf.Save(side.c_str()), 0u);
  }
  lsyncfmes e;
  conf_file cf(side.c_str());
  bool has_id = false;
  EXPECT_EQ(sync_store::read_side_common(e, cf, side, "limapfmes C-tor", has_id), 0);
  EXPECT_TRUE(has_id);
  EXPECT_EQ(e.m_sUid, "17");
  EXPECT_EQ(e.size, 12u);
  EXPECT_EQ(e.crflags, 3u);
  EXPECT_EQ(e.fname, side);
}
