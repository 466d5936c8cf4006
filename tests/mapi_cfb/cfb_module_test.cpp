// libgsf and what it pulls in (libxml2, ICU) are not part of a run until the first compound
// file; the first call loads the module and works through it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mapi/cfb_file.h"

namespace {

// Whether a file whose name contains part is mapped into the process (from /proc/self/maps:
// <link.h> would clash with the layer's property-type names).
bool loaded(const char *part) {
  std::ifstream in("/proc/self/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  return maps.str().find(part) != std::string::npos;
}

TEST(CfbModule, LoadedByTheFirstCompoundFileNotWithTheProgram) {
  for (const char *name : {"libzvcfb", "libgsf", "libxml2", "libicuuc"})
    EXPECT_FALSE(loaded(name)) << name << " came with the program";

  zv::mapi::StgNode tree;
  auto storage = std::make_shared<zv::mapi::StgNode>();
  storage->name = u"__substg1.0_3701000D";
  auto stream = std::make_shared<zv::mapi::StgNode>();
  stream->is_storage = false;
  stream->name = u"__properties_version1.0";
  *stream->bytes = std::string("\x01\x02\x00\x03", 4);
  storage->children.push_back(stream);
  tree.children.push_back(storage);

  std::string bytes;
  ASSERT_EQ(zv::mapi::cfb_write(tree, bytes), S_OK);
  EXPECT_TRUE(loaded("libzvcfb"));
  zv::mapi::StgNode back;
  ASSERT_EQ(zv::mapi::cfb_parse(bytes, back), S_OK);
  ASSERT_NE(back.child(u"__substg1.0_3701000D"), nullptr);
  const auto read = back.child(u"__substg1.0_3701000D")->child(u"__properties_version1.0");
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->is_storage);
  EXPECT_EQ(*read->bytes, std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(zv::mapi::cfb_parse("not a compound file", back), MAPI_E_CORRUPT_DATA);
}

}  // namespace
