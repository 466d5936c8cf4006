// Reader of TNEF streams ("winmail.dat", application/ms-tnef). All numbers little-endian.
// Stream: signature 0x223E9F78 (4 bytes), key (2 bytes), then attributes to the end:
// level (1), id (4: type high 16 bits, identifier low 16 bits), length L (4), data (L),
// checksum (2: sum of the data bytes modulo 65536). An attribute occupies L + 11 bytes.
// The reader never reads beyond the data it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

constexpr uint32_t TNEF_SIGNATURE = 0x223E9F78u;
constexpr uint8_t TNEF_LEVEL_MESSAGE = 1;
constexpr uint8_t TNEF_LEVEL_ATTACHMENT = 2;

constexpr uint32_t attMessageClass = 0x00078008u;
constexpr uint32_t attOemCodepage = 0x00069007u;
constexpr uint32_t attAttachRendData = 0x00069002u;  // begins every attachment
constexpr uint32_t attAttachData = 0x0006800Fu;
constexpr uint32_t attAttachTitle = 0x00018010u;

// Returned by GetAttribute for an unknown level byte.
constexpr uint32_t TNEF_E_BAD_LEVEL = 0xFFFFFFFFu;
// Returned by GetAttribute when an attribute runs past the end of the data.
constexpr uint32_t TNEF_E_TRUNCATED = 0x8007000Du;  // ERROR_INVALID_DATA

// One attribute as read. data points into the caller's TNEF data (not owned).
class tnef_attribute {
 public:
  tnef_attribute();
  ~tnef_attribute();
  tnef_attribute(const tnef_attribute &) = delete;
  tnef_attribute &operator=(const tnef_attribute &) = delete;

  // Sum of the data bytes modulo 65536.
  uint16_t Checksum() const;
  // Bytes the attribute occupies in the stream: length + 11.
  uint64_t Size() const;

  uint8_t level = 0;
  uint32_t id = 0;
  const unsigned char *data = nullptr;
  uint32_t length = 0;
  uint16_t checksum = 0;  // as stored in the stream
};

// The offset of the first attribute (6) when the data starts with the signature and holds
// the key; otherwise traces "Bad TNEF signature: %d" and returns no position.
std::optional<size_t> tnef_check_signature(std::string_view data);

// Reads the attribute at position into attribute. 0 on success (a checksum difference is
// recorded on error stack 1 as "Integrity check" and the attribute still used);
// TNEF_E_BAD_LEVEL for a level other than 1 or 2; TNEF_E_TRUNCATED when the attribute does
// not fit in the data. Failures are recorded on error stack 1 with the step "Load".
uint32_t GetAttribute(std::string_view data, size_t position, tnef_attribute &attribute);
