// Fixture: a fresh MAPIX_HOME (profile "Main" of FixtureHome), the layer initialised, error
// stack 1 emptied; helpers to read the recorded entries and to write the fault file.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helper/mapi_fixture_home.h"
#include "zcom_base.h"

class MpWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mpwrapXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(fx.make(tmpl), S_OK);
    setenv("MAPIX_HOME", tmpl, 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    MAPIUninitialize();
    std::filesystem::remove_all(fx.home);
  }
  void write_faults(const std::string &lines) {
    std::ofstream(fx.home + "/profiles/" + zv::mapi::id_hex(fx.profile) + "/faults") << lines;
  }
  // The texts of error stack 1, oldest first.
  static std::vector<std::string> entries() {
    int32_t count = 0;
    ErrorEntry *e = nullptr;
    std::vector<std::string> out;
    if (ZMSTACK_Read(ZMSTACK_LOG, &count, &e, nullptr, nullptr) != 0) return out;
    for (int32_t k = 0; k < count; ++k) {
      EXPECT_EQ(e[k].code, 0xE0640002u);
      out.push_back(e[k].text ? e[k].text : "");
    }
    return out;
  }
  // The entry text of "code in step, called from op".
  static std::string entry(uint32_t code, const char *step, const char *op) {
    char buf[512];
    snprintf(buf, sizeof buf, "Error 0x%X in function %s. Calling function: %s.", code, step, op);
    return buf;
  }

  FixtureHome fx;
};
