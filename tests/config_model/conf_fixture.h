// A main configuration file in a fresh folder (TMRDRQ_CONF), a fixed program-data folder, and
// scripted message boxes and password prompts.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conf_file.h"
#include "model/prompts.h"
#include "model/settings_password.h"
#include "zcom_conf.h"

namespace conftest {

// These fakes and the fixture let a test run the configuration code without a screen: messages are
// recorded, questions and password prompts get scripted answers, and the configuration lives in a
// temporary folder. A derived SetUp has to call the base one first, because dir_ is empty and the
// environment not set until then. The reading helpers open the file anew at each call, so they see
// saved values.
class FakeMessages : public tmrconf::Messages {
 public:
  void Show(const std::string &text, tmrconf::Icon) override { shown.push_back(text); }
  void ShowAlone(const std::string &text, const char *caption, tmrconf::Icon icon) override {
    captions.push_back(caption);
    Show(text, icon);
  }
  bool AskYesNo(const std::string &text) override {
    asked.push_back(text);
    return answer_yes;
  }
  std::vector<std::string> shown, asked;
  std::vector<std::string> captions;  // of the boxes with a caption of their own
  bool answer_yes = true;
};

// Types the scripted passwords in order; an empty script cancels.
class FakePrompt : public tmrconf::PasswordPrompt {
 public:
  // The caption is recorded even when the prompt is cancelled, and digest is then left as it was.
  // A test can count the prompts by captions and see from typed whether a password was left over.
  bool Ask(const char *caption, uint8_t digest[32]) override {
    captions.push_back(caption);
    if (typed.empty()) return false;
    tmrconf::PasswordDigest(typed.front().data(), typed.front().size(), digest);
    typed.pop_front();
    return true;
  }
  std::deque<std::string> typed;
  std::vector<std::string> captions;
};

class ConfFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv_confmodel_XXXXXX";
    // mkdtemp writes the final name into its argument, so tmpl is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TMRDRQ_CONF", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMRDRQ_CONF");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string file() const { return dir_ + "/tmrdrq.cfg"; }
  std::string data() const { return dir_ + "/data/zoltaven"; }
  bool exists() const { return access(file().c_str(), F_OK) == 0; }
  std::string text() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file when
  // the next call reads it. The old content is replaced whole, unlike put(), which sets one key.
  void write(const std::string &t) const { std::ofstream(file()) << t; }
  // What another program writes meanwhile.
  void put(const char *section, const char *key, const std::string &value) const {
    conf_file f(file().c_str(), conf_file::if_exists);
    f.PutString(section, key, value);
    // ASSERT needs a function returning void and leaves this helper, not the calling test; the
    // failure is still recorded.
    ASSERT_EQ(f.Save(), 0u);
  }
  // The value's text whatever its type; "<missing>" when the key is not there.
  void put_number(const char *section, const char *key, uint32_t value) const {
    conf_file f(file().c_str(), conf_file::if_exists);
    f.PutULONG(section, key, value);
    ASSERT_EQ(f.Save(), 0u);
  }
  std::string get(const char *section, const char *key) const {
    const std::string t = text();
    ConfigNode head{};
    if (ZCONF_Parse(t.c_str(), uint32_t(t.size()), &head) != 0) return "<unparsed>";
    char buffer[1024];
    uint32_t length = sizeof buffer;
    const bool found =
        ZV_SUCCEEDED(ZCONF_GetStringEx(&head, section, key, ZCONF_TYPE_NONE, buffer, &length, 3));
    ZCONF_FreeParsed(&head);
    return found ? std::string(buffer) : "<missing>";
  }
  uint32_t number(const char *section, const char *key) const {
    const std::string v = get(section, key);
    // A missing key gives 0xDEADBEEF, which cannot pass for a port or 0. Text that is no number,
    // such as the mark for an unparsed file, makes stoul throw and the test fail.
    return v == "<missing>" ? 0xDEADBEEF : uint32_t(std::stoul(v));
  }
  std::vector<uint8_t> bin(const char *section, const char *key) const {
    conf_file f(file().c_str(), conf_file::if_exists);
    tmrconf_values_t out;
    f.GetValues(section, {}, {}, {key}, out);
    return out.bins.at(0);
  }
  using tmrconf_values_t = conf_values;

  std::string dir_;
  FakeMessages messages_;
  FakePrompt prompt_;
};

}  // namespace conftest
