// Runs one test of this test program again in a process of its own, started afresh (not
// forked), with one more environment setting: for a test whose subject must be seen in a
// process where no thread of the library ever ran. The status is waitpid's.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

inline int status_of_fresh_run(const std::string &setting, const std::string &test_name) {
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(setting);
  std::vector<char *> envp;
  for (auto &text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=" + test_name;
  char *argv[] = {exe.data(), filter.data(), nullptr};
  pid_t fresh = 0;
  if (::posix_spawn(&fresh, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(fresh, &status, 0) != fresh) return -1;
  return status;
}
