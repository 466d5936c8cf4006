// A user context of the S/MIME module over the test PKI: alice (alice@test.local) with her
// key in MY, the other fixture users in AddressBook, settings written into the workspace's
// configuration file, and helpers to build message items and run the package tool.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto_fixture.h"
#include "tmrsmime.h"

namespace smime_test {

using crypto_test::Bytes;

// Items of one message, kept alive with their texts.
class Items {
 public:
  Items &begin() { return kind(MHD_BEGIN_MAIN_MESSAGE); }
  Items &end() { return kind(MHD_END_MAIN_MESSAGE); }
  Items &begin_nested(int position);
  Items &end_nested() { return kind(MHD_END_ATTACH_MESSAGE); }
  Items &address(int type, const std::string &addr_type, const std::string &name,
                 const std::string &address);
  Items &date(int64_t unix_seconds);
  Items &subject(const std::string &text);
  Items &body(const std::string &text);
  Items &html(const std::string &text);
  Items &attachment(const std::string &name, const std::string &data, int position = 0,
                    int method = 1, const std::string &content_id = "");
  Items &mime(const std::string &message);
  Items &kind(int type);
  const std::vector<MHA_OBJECT> &objects() const { return objects_; }

 private:
  char *keep(const std::string &s);
  std::vector<MHA_OBJECT> objects_;
  std::vector<std::vector<char>> texts_;
};

// The standard message of the tests: alice to bob and ex, with a Cc to alice herself.
Items &standard_headers(Items &items);

class SmimeUser {
 public:
  // settings: [TmrSmime] numbers written before the context starts.
  explicit SmimeUser(std::vector<std::pair<std::string, uint32_t>> settings = {});
  ~SmimeUser();
  MHA_CTX *ctx = nullptr;
  crypto_test::Workspace ws;
  int init_result = -1;
  void set(const std::string &key, uint32_t value);
  void set_text(const std::string &key, const std::string &value);
  // Encodes the items with flags; the package text, or empty with the failure in rc.
  std::string encode(const Items &items, uint32_t flags, int *rc = nullptr,
                     MHA_SMIME **record = nullptr);
  std::string email = "alice@test.local";
};

// Runs the package tool (package_tool.py) with arguments; its standard output. The exit
// status into status.
std::string tool(const std::string &args, int *status = nullptr);
std::string write_temp(crypto_test::Workspace &ws, const std::string &name,
                       const std::string &data);
std::string read_text(const std::string &path);
// Error entries of stack 1 and 2 as "code" lists; the stacks are left as they were.
std::vector<uint32_t> stack_codes(int which);
std::string stack_texts(int which);

}  // namespace smime_test
