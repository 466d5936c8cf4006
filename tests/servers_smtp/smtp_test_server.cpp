// A test program: the local SMTP server on loopback over a temporary profile.
//
//   smtp_test_server <folder> <port> [size limit in bytes]
//
// Writes into <folder> a main configuration file and an "SMTP" profile with two accounts,
// alice@test.local (enabled) and bob@test.local (configured, not enabled), loads it the way
// the program does, starts the listener and prints "READY <port> <outbound folder>".
// stdin then takes "submits" (answers the number of submit requests raised since the last
// call) and "quit" (or its end), which stops the server.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/worker_threads.h"
#include "servers/smtp/smtp_server.h"
#include "zcom_base.h"
#include "zcom_sock.h"

namespace {

void write_profile(const std::string &dir) {
  std::ofstream(dir + "/tmrdrq.cfg")
      << "[Log]\nFileName=" << dir << "/log/\ndbglvl=0\n"
      << "[Init]\nprofile=work\nprofile_type=SMTP\nroot_dir=" << dir << "/store\ntimeout=5\n"
      << "[alice@test.local]\nenabled=1\n[bob@test.local]\nenabled=0\n";
  const std::string pw = gw::StoredPasswordText("secret");
  std::ofstream(dir + "/work.cfg")
      << "[Users]\nnum=2\n"
      << "[user0]\nconntype=IMAP\nserver=127.0.0.1\nemail=alice@test.local\npassword=" << pw
      << "\n[user1]\nconntype=IMAP\nserver=127.0.0.1\nemail=bob@test.local\npassword=" << pw
      << "\n";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: smtp_test_server <folder> <port> [size limit in bytes]\n";
    return 2;
  }
  const std::string dir = argv[1];
  write_profile(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
  CfgParams cfg;
  if (ZV_FAILED(static_cast<uint32_t>(cfg.status))) {
    std::cerr << "configuration: 0x" << std::hex << cfg.status << std::endl;
    return 1;
  }
  if (argc > 3) cfg.msg_size_limit = static_cast<uint32_t>(std::stoul(argv[3]));
  ZMSTACK_Clear(3);
  g_pCfg = &cfg;
  const uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
  const uint32_t rc = ZSOCK_StartServer(&gw::g_smtp_listen, port, 1, "127.0.0.1", RQSMTP_OnAccept);
  if (ZV_FAILED(rc)) {
    std::cerr << "cannot listen: 0x" << std::hex << rc << std::endl;
    return 1;
  }
  std::cout << "READY " << port << " " << cfg.out_folder << std::endl;
  std::string line;
  int submits = 0;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "submits") {
      submits = gw::TakeSubmitRequest();
      std::cout << "SUBMITS " << submits << std::endl;
    } else {
      std::cout << "ERR unknown" << std::endl;
    }
  }
  ZSOCK_SetStop();
  ZSOCK_StopServer(&gw::g_smtp_listen);
  for (int i = 0; i < 50 && gw::g_smtp_sessions.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int left = gw::g_smtp_sessions.load();
  g_pCfg = nullptr;
  std::cout << "STOPPED " << left << std::endl;
  return left == 0 ? 0 : 1;
}
