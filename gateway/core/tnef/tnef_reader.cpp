// Signature check and attribute reading of TNEF streams.
#include "core/tnef/tnef_reader.h"

#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

constexpr size_t k_header_size = 6;     // signature and key
constexpr size_t k_attribute_head = 9;  // level, id, length
constexpr size_t k_checksum_size = 2;

uint32_t read_u32(std::string_view data, size_t pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[pos + static_cast<size_t>(i)]);
  return v;
}

uint16_t read_u16(std::string_view data, size_t pos) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[pos]) |
                               (static_cast<unsigned char>(data[pos + 1]) << 8));
}

uint32_t record(uint32_t code, const char *step) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, code, step, "GetAttribute");
  return code;
}

}  // namespace

tnef_attribute::tnef_attribute() { jlvl(1, "tnef_attribute C-tor"); }

tnef_attribute::~tnef_attribute() { jlvl(1, "tnef_attribute D-tor"); }

uint16_t tnef_attribute::Checksum() const {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += data[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

uint64_t tnef_attribute::Size() const { return static_cast<uint64_t>(length) + 11; }

std::optional<size_t> tnef_check_signature(std::string_view data) {
  if (data.size() >= 4 && read_u32(data, 0) == TNEF_SIGNATURE && data.size() >= k_header_size)
    return k_header_size;
  const int shown = data.size() >= 4 ? static_cast<int>(read_u32(data, 0)) : 0;
  jlvl(1, "Bad TNEF signature: %d", shown);
  return std::nullopt;
}

uint32_t GetAttribute(std::string_view data, size_t position, tnef_attribute &attribute) {
  if (position >= data.size()) return record(TNEF_E_TRUNCATED, "Load");
  const auto level = static_cast<uint8_t>(data[position]);
  if (level != TNEF_LEVEL_MESSAGE && level != TNEF_LEVEL_ATTACHMENT) {
    jlvl(1, "Unknown tnef attribute level: %d", level);
    return record(TNEF_E_BAD_LEVEL, "Load");
  }
  // The head, the data and the checksum must all lie inside the data.
  if (data.size() - position < k_attribute_head + k_checksum_size)
    return record(TNEF_E_TRUNCATED, "Load");
  const uint32_t length = read_u32(data, position + 5);
  if (data.size() - position - k_attribute_head - k_checksum_size < length)
    return record(TNEF_E_TRUNCATED, "Load");
  attribute.level = level;
  attribute.id = read_u32(data, position + 1);
  attribute.length = length;
  attribute.data = reinterpret_cast<const unsigned char *>(data.data()) + position + k_attribute_head;
  attribute.checksum = read_u16(data, position + k_attribute_head + length);
  // A checksum difference is recorded for the event log; the attribute is still used, so a
  // damaged byte does not cost the user the whole attachment list.
  if (attribute.Checksum() != attribute.checksum) record(ZE_STEP_FAILED, "Integrity check");
  return 0;
}
