// Peak memory of opening a large package. The decode runs in a forked child, so that the
// test's own buffers do not count: the child resets its resident high-water mark, decodes,
// and reports how far its resident size rose above where it started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "smime_fixture.h"
#include "tmrsmime.h"

using namespace smime_test;

namespace {

// A field of /proc/self/status in KB ("VmRSS", "VmHWM"); -1 when absent.
long status_kb(const std::string &field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

struct ChildReport {
  int rc = -2;
  int32_t status_sign = -1;
  long growth_kb = -1;
};

// In the child: decode the package with every object taken out and freed.
ChildReport decode_in_child(MHA_CTX *ctx, std::string &package) {
  ChildReport report;
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS");
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(package.data());
  m.Length = DWORD(package.size());
  int flags = 0;
  MHA_RESULT *r = nullptr;
  report.rc = MHA_decode_init(ctx, &m, &flags, &r, nullptr);
  MHA_OBJECT *o = nullptr;
  while (MHA_decode_extract(ctx, &o) == 0 && o != nullptr) MHA_object_free(ctx, o);
  MHA_decode_final(ctx);
  if (r != nullptr) {
    report.status_sign = r->StatusSign;
    MHA_result_free(ctx, r);
  }
  report.growth_kb = status_kb("VmHWM") - before;
  return report;
}

}  // namespace

TEST(DecodeMemory, LargePackageOpensWithinThreeTimesItsSize) {
  SmimeUser user;
  ASSERT_EQ(user.init_result, 0);
  std::string package;
  {
    std::string data(20u << 20, '\0');
    uint32_t state = 7;
    for (char &c : data) c = char((state = state * 1103515245u + 12345u) >> 24);
    Items items;
    items.begin();
    standard_headers(items);
    items.attachment("data.bin", data, 1).body("body").end();
    int rc = -1;
    package = user.encode(items, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, &rc);
    ASSERT_EQ(rc, 0) << stack_texts(1);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    ChildReport report = decode_in_child(user.ctx, package);
    _exit(write(fds[1], &report, sizeof report) == ssize_t(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  ChildReport report;
  const ssize_t got = read(fds[0], &report, sizeof report);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(got, ssize_t(sizeof report));
  EXPECT_EQ(report.rc, 0);
  EXPECT_EQ(report.status_sign, CCD_CORRECT);
  const long package_kb = long(package.size() / 1024);
  std::printf("package %ld KB, decode peak above start %ld KB (%.2fx)\n", package_kb,
              report.growth_kb, double(report.growth_kb) / double(package_kb));
  EXPECT_GT(report.growth_kb, 0);
  EXPECT_LE(report.growth_kb, 3 * package_kb);
}
