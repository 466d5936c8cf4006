// A bounded reader of the MAPI property lists that TNEF attributes carry.
#include "core/tnef/tnef_props.h"

#include <algorithm>

namespace {

constexpr uint16_t k_multi_valued = 0x1000;
constexpr uint16_t k_string8 = 0x001E;
constexpr uint16_t k_unicode = 0x001F;
constexpr uint16_t k_binary = 0x0102;
constexpr uint16_t k_object = 0x000D;
constexpr uint32_t k_max_values = 1u << 20;  // far more than a real list holds

// A cursor over the list that refuses every read past its end.
class reader {
 public:
  explicit reader(std::string_view data) : data_(data) {}
  bool u32(uint32_t &v) {
    if (data_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data_[pos_ + static_cast<size_t>(i)]);
    pos_ += 4;
    return true;
  }
  bool skip(uint64_t n) {
    if (data_.size() - pos_ < n) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // n bytes, then padding to a multiple of 4.
  bool take_padded(uint32_t n, std::string_view &out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return skip(std::min<uint64_t>((4 - n % 4) % 4, data_.size() - pos_));
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Bytes of one value of a fixed-size type; 0 for a type this reader does not know.
uint32_t fixed_size(uint16_t type) {
  switch (type) {
    case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B:
      return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040:
      return 8;
    case 0x0048:
      return 16;
    default:
      return 0;
  }
}

bool is_variable(uint16_t type) {
  return type == k_string8 || type == k_unicode || type == k_binary || type == k_object;
}

bool skip_name(reader &r) {
  uint32_t kind = 0, n = 0;
  if (!r.skip(16) || !r.u32(kind)) return false;
  if (kind == 0) return r.u32(n);
  std::string_view name;
  return kind == 1 && r.u32(n) && r.take_padded(n, name);
}

std::string string_value(uint16_t type, std::string_view raw) {
  if (type == k_string8) {
    const size_t end = raw.find('\0');
    return std::string(raw.substr(0, end));
  }
  std::string ascii;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto low = static_cast<unsigned char>(raw[i]);
    const auto high = static_cast<unsigned char>(raw[i + 1]);
    if (low == 0 && high == 0) break;
    if (high != 0 || low >= 0x80) return std::string();
    ascii.push_back(static_cast<char>(low));
  }
  return ascii;
}

}  // namespace

bool tnef_find_string_property(std::string_view list, uint16_t id, std::string &value) {
  reader r(list);
  uint32_t count = 0;
  if (!r.u32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    if (!r.u32(tag)) return false;
    const auto type = static_cast<uint16_t>(tag & 0xFFFF);
    const auto prop_id = static_cast<uint16_t>(tag >> 16);
    if (prop_id >= 0x8000 && !skip_name(r)) return false;
    const auto base = static_cast<uint16_t>(type & ~k_multi_valued);
    uint32_t values = 1;
    if ((type & k_multi_valued) != 0 || is_variable(base)) {
      if (!r.u32(values) || values > k_max_values) return false;
    }
    if (is_variable(base)) {
      for (uint32_t v = 0; v < values; ++v) {
        uint32_t size = 0;
        std::string_view raw;
        if (!r.u32(size) || !r.take_padded(size, raw)) return false;
        if (prop_id == id && v == 0 && (type & k_multi_valued) == 0 &&
            (base == k_string8 || base == k_unicode)) {
          value = string_value(base, raw);
          return true;
        }
      }
    } else {
      const uint32_t size = fixed_size(base);
      if (size == 0) return false;  // unknown type: the rest cannot be found
      // 16-bit values and booleans are padded to 4 bytes like the others.
      if (!r.skip(static_cast<uint64_t>(size) * values)) return false;
    }
  }
  return false;
}
