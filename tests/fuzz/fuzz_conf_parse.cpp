// Fuzz target: the configuration text parser and writer, and the put-time checks.
// Whatever parses must assemble to a text that parses again to the same bytes; after a put
// that is accepted the text must still parse and the key must read back with its value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zcom_conf.h"

namespace {

struct Head {
  ConfigNode node{};
  ~Head() { ZCONF_FreeParsed(&node); }
};

std::string assemble(const ConfigNode *head) {
  uint32_t len = 0;
  if (ZCONF_Assemble(head, nullptr, &len) != ZE_CONF_BUFFER) return std::string();
  std::string out(len, '\0');
  if (ZCONF_Assemble(head, out.data(), &len) != ZI_GENERAL_OK) std::abort();
  out.resize(len - 1);
  return out;
}

// The text parses, and writing its parse gives the same bytes.
void expect_stable(const std::string &text) {
  Head again;
  if (ZV_FAILED(ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), &again.node)))
    std::abort();
  if (assemble(&again.node) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string section = fdp.ConsumeRandomLengthString(24);
  const std::string key = fdp.ConsumeRandomLengthString(24);
  const std::string value = fdp.ConsumeRandomLengthString(48);
  const int type = fdp.ConsumeIntegralInRange(0, 3);
  const std::string text = fdp.ConsumeRemainingBytesAsString();

  Head head;
  ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), &head.node);
  const std::string first = assemble(&head.node);
  expect_stable(first);

  // Typed reads of whatever the text holds must not misbehave.
  uint32_t number = 0, len = 8;
  BYTE bytes[8];
  ZCONF_GetULONGEx(&head.node, section.c_str(), key.c_str(), &number);
  ZCONF_GetBinEx(&head.node, section.c_str(), key.c_str(), bytes, &len);

  if (!ZV_FAILED(ZCONF_PutString(&head.node, section.c_str(), key.c_str(), value.c_str(), type))) {
    // Control bytes at the end of a last line without LF are kept only while it stays last,
    // so the written text is compared after one more round.
    const std::string written = assemble(&head.node);
    Head back;
    if (ZV_FAILED(ZCONF_Parse(written.c_str(), static_cast<uint32_t>(written.size()), &back.node)))
      std::abort();
    expect_stable(assemble(&back.node));
    std::string got(value.size() + 1, '\0');
    uint32_t got_len = static_cast<uint32_t>(got.size());
    if (ZCONF_GetStringEx(&back.node, section.c_str(), key.c_str(), static_cast<uint32_t>(type),
                          got.data(), &got_len, 0) != ZI_GENERAL_OK)
      std::abort();
    if (std::string(got.c_str()) != std::string(value.c_str())) std::abort();
  }
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  return 0;
}
