// A small TNEF writer for fixtures: signature, key, then attributes with their checksums.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/tnef/tnef_reader.h"

// Builds a stream in memory by appending, so attributes stand in the order of the calls. The
// methods return the writer itself and can be chained. Numbers go out low byte first.
class tnef_writer {
 public:
  // Another signature can be given to make a stream that is not TNEF.
  explicit tnef_writer(uint32_t signature = TNEF_SIGNATURE) {
    put_u32(signature);
    put_u16(0x0001);  // key
  }

  tnef_writer &attribute(uint8_t level, uint32_t id, std::string_view data) {
    return raw_attribute(level, id, data, checksum_of(data));
  }
  // Text attributes carry a terminating zero.
  tnef_writer &text(uint8_t level, uint32_t id, std::string_view value) {
    std::string data(value);
    data.push_back('\0');
    return attribute(level, id, data);
  }
  // The value is written byte by byte, so the result does not depend on the byte order of the
  // machine.
  tnef_writer &code_page(uint32_t cp) {
    std::string data;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((cp >> (8 * i)) & 0xFF));
    data += std::string(4, '\0');  // secondary code page
    return attribute(TNEF_LEVEL_MESSAGE, attOemCodepage, data);
  }
  // One attached file as mail clients write it: rendering data, title, data.
  tnef_writer &file(std::string_view title, std::string_view data) {
    attribute(TNEF_LEVEL_ATTACHMENT, attAttachRendData, std::string(14, '\x01'));
    text(TNEF_LEVEL_ATTACHMENT, attAttachTitle, title);
    return attribute(TNEF_LEVEL_ATTACHMENT, attAttachData, data);
  }
  // Writes level, id, length, data and checksum, 11 bytes around the data. The checksum is taken
  // as given, so a test can store a wrong one.
  tnef_writer &raw_attribute(uint8_t level, uint32_t id, std::string_view data, uint16_t checksum) {
    out_.push_back(static_cast<char>(level));
    put_u32(id);
    put_u32(static_cast<uint32_t>(data.size()));
    out_ += data;
    put_u16(checksum);
    return *this;
  }
  // Adds bytes with no framing, for attributes whose length field must not agree with their data.
  tnef_writer &bytes(std::string_view raw) {
    out_ += raw;
    return *this;
  }

  // The sum of the bytes modulo 65536. Without the cast to unsigned char, 0xFF could count as -1
  // instead of 255.
  static uint16_t checksum_of(std::string_view data) {
    uint32_t sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    return static_cast<uint16_t>(sum & 0xFFFF);
  }

  // The reference is valid only while the writer lives, so the text of a temporary writer must be
  // copied in the same expression.
  const std::string &str() const { return out_; }

 private:
  void put_u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void put_u16(uint16_t v) {
    out_.push_back(static_cast<char>(v & 0xFF));
    out_.push_back(static_cast<char>(v >> 8));
  }
  std::string out_;
};
