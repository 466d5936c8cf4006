// Conversions run on many threads at once, each on messages of its own: the results are
// the same as on one thread (the writer's identifiers come from the message, not from
// shared state).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/mime/mfmessage.h"

namespace {

std::string sample(int n) {
  return "From: =?koi8-r?B?6dfBzg==?= <ivan@example.ru>\r\n"
         "To: a" + std::to_string(n) + "@example.ru\r\n"
         "Subject: =?windows-1251?B?7+Xy8A==?= " + std::to_string(n) + "\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\ntext " + std::to_string(n) + "\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"f.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQ=\r\n--b--\r\n";
}

std::string convert(const std::string &text) {
  mfmessage in(text);
  nfmessage nf;
  if (in.mf2nf(nf) != 0) return "mf2nf failed";
  mfmessage out;
  if (out.nf2mf(nf) != 0) return "nf2mf failed";
  return out.text();
}

TEST(MimeThreads, ParallelConversionsMatchSerialOnes) {
  constexpr int kThreads = 4, kMessages = 40;
  std::vector<std::string> expected;
  for (int i = 0; i < kMessages; ++i) expected.push_back(convert(sample(i)));
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &got] {
      for (int i = 0; i < kMessages; ++i) got[t].push_back(convert(sample(i)));
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
