// Base fixture of the tests that need real or fake servers on the standard ports.
#ifndef ZV_TESTS_BACKENDS_CLIENTS_LIVE_FIXTURE_H
#define ZV_TESTS_BACKENDS_CLIENTS_LIVE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "peers.h"
#include "zcom_base.h"

// Puts each test in a private network namespace, so the standard ports can be used, and skips it
// when that fails. Fake runs a scripted server as a child process and keeps what it recorded in a
// file that received() reads. Check ready before connecting, and stop the child before judging the
// whole record.
class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!peers::enter_private_netns(why)) GTEST_SKIP() << why;
    peers::ca_dir();
    ZMSTACK_Clear(3);
  }
  static double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // A fake server of fake_server.py on a port; "ready" awaited.
  struct Fake {
    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the child gets its record path, and outlive it.
    peers::TempDir dir;
    std::string record;
    peers::Child child;
    Fake(const std::string &mode, int port, const std::string &cert = "")
        : record(dir.path() + "/record"),
          child(args(mode, port, cert, dir.path() + "/record")) {
      ready = child.wait_line("ready");
    }
    static std::vector<std::string> args(const std::string &mode, int port,
                                         const std::string &cert, const std::string &rec) {
      std::vector<std::string> a = {"/usr/bin/python3", peers::here("fake_server.py"), mode,
                                    std::to_string(port), rec};
      if (!cert.empty()) {
        a.push_back(peers::ca_dir() + "/" + cert + ".pem");
        a.push_back(peers::ca_dir() + "/" + cert + ".key");
      }
      return a;
    }
    std::string received() const { return peers::read_file(record); }
    bool ready = false;
  };
};

#endif
