// The remote mode's client calls against a python configuration server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "common_sock/peer_process.h"
#include "rpc_conf_client.h"
#include "zcom_conf.h"
#include "zcom_rpc.h"

using namespace zv::rpc;

namespace {

// Starts a python configuration server on a temporary folder for each test and calls it over the
// loopback address. The tests go through the remote client functions first and then through the
// ordinary ZCONF functions, which take the same ConfigServer. Failures are checked both by the
// returned code and by the text left on message stack 1, so the stacks are cleared around each
// test.
class RemoteConf : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv_rpc_conf_XXXXXX";
    folder_ = mkdtemp(tmpl);
    // The folder has to exist before this, as the server gets its path on the command line. The
    // port is known only once the process runs.
    server_process_ = std::make_unique<zvtest::PeerProcess>(std::vector<std::string>{
        "python3", zvtest::peers_script("common_rpc"), "conf_server", folder_});
    std::memset(&server_, 0, sizeof server_);
    std::strcpy(server_.host, "127.0.0.1");
    server_.port = server_process_->port();
    server_.reply_waits = 5;
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    // The server is stopped before its folder is removed.
    server_process_.reset();
    std::string cmd = "rm -rf " + folder_;
    (void)system(cmd.c_str());
    ZMSTACK_Clear(3);
  }
  std::string folder_;
  std::unique_ptr<zvtest::PeerProcess> server_process_;
  ConfigServer server_;
};

}  // namespace

TEST_F(RemoteConf, WriteThenReadAndGetAValue) {
  // There is no line break at the end, so an exact round trip also shows that none is added.
  const std::string text = "[Log]\nFileName=/var/log/tmrdrq\nUpdatePeriod|U=3";
  ASSERT_EQ(remote_write_file(&server_, "tmrdrq.cfg", text.c_str(),
                              static_cast<uint32_t>(text.size())),
            0u);

  uint32_t length = 0;  // size query
  EXPECT_EQ(remote_read_file(&server_, "tmrdrq.cfg", nullptr, &length), ZE_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, text.size() + 1);
  // Filled with a non-zero byte, so the terminator that c_str() relies on below must come from the
  // call.
  std::string buf(length, '\x7f');
  EXPECT_EQ(remote_read_file(&server_, "tmrdrq.cfg", buf.data(), &length), 0u);
  EXPECT_EQ(std::string(buf.c_str()), text);

  char value[64];
  length = sizeof value;
  EXPECT_EQ(remote_get_string(&server_, "tmrdrq.cfg", "Log", "FileName", 0, value, &length), 0u);
  EXPECT_STREQ(value, "/var/log/tmrdrq");
  EXPECT_EQ(length, std::strlen("/var/log/tmrdrq") + 1);

  // The value has 15 characters and needs 16 bytes with its terminator. The call fails, yet length
  // reports those 16 so that the caller can try again.
  char small[4];
  length = sizeof small;
  EXPECT_EQ(remote_get_string(&server_, "tmrdrq.cfg", "Log", "FileName", 0, small, &length),
            ZE_RPC_NO_SPACE);
  EXPECT_EQ(length, std::strlen("/var/log/tmrdrq") + 1);
}

TEST_F(RemoteConf, ServerRefusalsComeBackAsCodes) {
  char value[64];
  uint32_t length = sizeof value;
  // The server's missing-key status reaches the caller as the server-error code.
  EXPECT_EQ(remote_get_string(&server_, "none.cfg", "Log", "FileName", 0, value, &length),
            ZE_RPC_SERVER_ERROR);
  // The returned code is a general one; the status the server sent is found only in the stack
  // text.
  EXPECT_NE(zvtest::stack_text(1).find("E0660005"), std::string::npos);
  ZMSTACK_Clear(3);
  // The length is both input and output, so the capacity is set again before the next call.
  length = sizeof value;
  EXPECT_EQ(remote_read_file(&server_, "none.cfg", value, &length), 0x80070002u);
}

TEST_F(RemoteConf, OnlyAConfiguredServerIsUsed) {
  ConfigServer none{};
  EXPECT_FALSE(remote_configured(nullptr));
  EXPECT_FALSE(remote_configured(&none));
  // A port without a host is not enough. The calls below must refuse such a server themselves.
  none.port = 1;
  EXPECT_FALSE(remote_configured(&none));  // no host
  EXPECT_TRUE(remote_configured(&server_));
  uint32_t length = 0;
  EXPECT_EQ(remote_read_file(&none, "x.cfg", nullptr, &length), ZE_GENERAL_EMPTY);
  EXPECT_EQ(remote_write_file(&none, "x.cfg", "", 0), ZE_GENERAL_EMPTY);
}

// The configuration functions themselves in the remote mode, over the same server.
TEST_F(RemoteConf, ConfigurationFunctionsGoToTheServer) {
  ASSERT_EQ(ZCONF_SetString(&server_, "main.cfg", "Init", "profile_type", "SMTP", 1), 0u)
      << zvtest::stack_text(1);
  ASSERT_EQ(ZCONF_SetULONG(&server_, "main.cfg", "Init", "imap_port", 10143), 0u)
      << zvtest::stack_text(1);
  char value[32];
  uint32_t length = sizeof value;
  // Tested with ZV_FAILED and not against 0, so a success code other than 0 is accepted as well.
  ASSERT_FALSE(ZV_FAILED(
      ZCONF_GetString(&server_, "main.cfg", "Init", "profile_type", 0, value, &length)));
  EXPECT_STREQ(value, "SMTP");
  uint32_t port = 0;
  ASSERT_FALSE(ZV_FAILED(ZCONF_GetULONG(&server_, "main.cfg", "Init", "imap_port", &port)));
  EXPECT_EQ(port, 10143u);
  // Nothing was written locally: the file lives on the server's side only.
  EXPECT_NE(access("main.cfg", F_OK), 0);
  std::string stored = folder_ + "/main.cfg";
  EXPECT_EQ(access(stored.c_str(), F_OK), 0);
}
