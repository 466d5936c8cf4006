// Configuration text speed: parse and assemble of a 1 MB configuration (MB/s), and one value
// read through the file cache against the same read straight from the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "conf_internal.h"
#include "zcom_conf.h"

namespace {

// About `bytes` of configuration: sections of 20 keys of every type, comments between.
std::string make_config(size_t bytes) {
  std::string text;
  for (int s = 0; text.size() < bytes; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n# settings of part " + std::to_string(s) + "\r\n";
    for (int k = 0; k < 20; ++k) {
      text += "key" + std::to_string(k);
      switch (k % 3) {
        case 0: text += "|U=" + std::to_string(s * 1000 + k); break;
        case 1: text += "|S=C:/Program Files/\xD2\xE0\xEC\xF0\xE5\xEB/value " + std::to_string(k); break;
        default: text += "|B=00112233445566778899AABBCCDDEEFF"; break;
      }
      text += "\r\n";
    }
  }
  return text;
}

void BM_Parse(benchmark::State &state) {
  const std::string text = make_config(1 << 20);
  for (auto _ : state) {
    ConfigNode head{};
    benchmark::DoNotOptimize(ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), &head));
    ZCONF_FreeParsed(&head);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Assemble(benchmark::State &state) {
  const std::string text = make_config(1 << 20);
  ConfigNode head{};
  ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), &head);
  uint32_t need = 0;
  ZCONF_Assemble(&head, nullptr, &need);
  std::string out(need, '\0');
  uint32_t len = 0;
  for (auto _ : state) {
    len = need;
    benchmark::DoNotOptimize(ZCONF_Assemble(&head, out.data(), &len));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (len - 1)));
  ZCONF_FreeParsed(&head);
}
BENCHMARK(BM_Assemble)->Unit(benchmark::kMillisecond);

// A file of the given size holding [Section0] key1 among the rest.
class ConfigFile {
 public:
  explicit ConfigFile(size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvbenchXXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = dir_ + "/bench.cfg";
    std::ofstream(path_, std::ios::binary) << make_config(bytes);
  }
  ~ConfigFile() { std::filesystem::remove_all(dir_); }
  const char *path() const { return path_.c_str(); }

 private:
  std::string dir_, path_;
};

// Through the cache: one stat of the file to see that it did not change, then the lookup.
void BM_ReadCached(benchmark::State &state) {
  ConfigFile file(static_cast<size_t>(state.range(0)));
  zv::conf::cache_clear();
  char buf[256];
  for (auto _ : state) {
    uint32_t len = sizeof buf;
    benchmark::DoNotOptimize(ZCONF_GetString(nullptr, file.path(), "Section0", "key1", 1, buf, &len));
  }
  zv::conf::cache_clear();
}
BENCHMARK(BM_ReadCached)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Straight from the disk: read and parse the whole file for the one value.
void BM_ReadFromDisk(benchmark::State &state) {
  ConfigFile file(static_cast<size_t>(state.range(0)));
  char buf[256];
  for (auto _ : state) {
    uint32_t len = sizeof buf;
    benchmark::DoNotOptimize(ZCONF_ReadString(file.path(), "Section0", "key1", 1, buf, &len));
  }
}
BENCHMARK(BM_ReadFromDisk)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
