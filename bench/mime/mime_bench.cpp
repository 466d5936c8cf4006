// mf2nf + nf2mf over messages of 1 MB and 20 MB: throughput (bytes of input per second) and
// the process's peak resident memory. Run one size at a time for a meaningful peak:
//   bench_mime --benchmark_filter=RoundTrip/1
//   bench_mime --benchmark_filter=RoundTrip/20
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "core/mime/mfmessage.h"
#include "core/mime/mime_text.h"

namespace {

// A typical large message: a Cyrillic text body, an HTML body and binary attachments of
// about 1 MB each, base64-encoded, up to the requested size.
std::string make_message(size_t megabytes) {
  std::string text;
  while (text.size() < 4000) text += "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! Hello, world.\r\n";
  std::string msg =
      "From: =?windows-1251?B?yOLg7SDP5fLw7uI=?= <ivan@example.ru>\r\n"
      "To: anna@example.ru, boris@example.ru\r\n"
      "Subject: =?windows-1251?B?zvL35fI=?=\r\n"
      "Date: Mon, 03 Jul 2023 10:15:00 +0300\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64_lines(text) + "--alt\r\nContent-Type: text/html; charset=windows-1251\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>=CF=F0=E8=E2=E5=F2</p>\r\n--alt--\r\n";
  uint32_t state = 12345;
  for (int n = 0; msg.size() < megabytes * 1000000; ++n) {
    std::string data(750000, '\0');
    for (char &c : data) c = char((state = state * 1103515245u + 12345u) >> 24);
    msg += "--outer\r\nContent-Type: application/octet-stream; name=\"file" + std::to_string(n) +
           ".bin\"\r\nContent-Disposition: attachment; filename=\"file" + std::to_string(n) +
           ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(data);
  }
  return msg + "--outer--\r\n";
}

void RoundTrip(benchmark::State &state) {
  const std::string input = make_message(size_t(state.range(0)));
  size_t output = 0;
  for (auto _ : state) {
    mfmessage in(input);
    nfmessage nf;
    if (in.mf2nf(nf) != 0) state.SkipWithError("mf2nf failed");
    mfmessage out;
    if (out.nf2mf(nf) != 0) state.SkipWithError("nf2mf failed");
    output = out.text().size();
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["input_MB"] = double(input.size()) / 1e6;
  state.counters["output_MB"] = double(output) / 1e6;
  state.counters["peak_RSS_MB"] = double(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(RoundTrip)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
