// `CSelCert`: the chooser of an account's working certificate. It lists the personal
// certificates (the current user's store "MY") whose e-mail name is the account's address,
// and makes one of them current: its texts to show, its issuer and serial to remember.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/prompts.h"

namespace tmrconf {

// A serial number stored least significant byte first, as text: "%02X" pairs from the most
// significant byte, joined by ":".
std::string SerialText(const std::vector<uint8_t> &serial_le);
// The bytes of a serial text, least significant first; false when a part is not two
// hexadecimal digits.
bool SerialBytes(const std::string &text, std::vector<uint8_t> *serial_le);

struct CertChoice {
  std::string subject, issuer, serial, valid_from, valid_to;  // windows-1251 texts
  std::vector<uint8_t> issuer_der, serial_le;
};

class CSelCert {
 public:
  CSelCert(std::string address, Messages &messages);

  // Fills the list from the personal store, then makes the item with these issuer and
  // serial texts current (the first item when none has them, or when either is empty).
  void Init(const std::string &issuer_text, const std::string &serial_text);
  // The person picked another item.
  void Select(int index);

  std::vector<CertChoice> items;
  int selected = -1;
  CertChoice current;  // the texts shown and the certificate to remember

 private:
  std::string address_;
  Messages &messages_;
};

}  // namespace tmrconf
