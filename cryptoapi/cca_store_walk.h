// The walk over every certificate store of the machine that the searches and the revocation
// test share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cca_context.h"

namespace zdms {

enum class WalkMode {
  kFindBySerial = 1,
  kFindByEmail = 3,
  kRevocationTest = 4,
  kFindByOtherName = 5,
};

struct EnumArg {
  WalkMode mode = WalkMode::kFindBySerial;
  zv::capi::Certificate FindCert;            // mode 1 result
  std::vector<uint8_t> issuer, serial_le;    // mode 1
  std::vector<PCCA_CERT> *result = nullptr;  // modes 3 and 5
  CryptoApiContext *ctx = nullptr;
  zv::capi::Certificate tested;  // mode 4
  int IsCertInCrl = 0;           // mode 4 result
  std::string address;           // modes 3 and 5
  int address_type = 1;
  int failure = 0;  // set when a taken certificate could not be duplicated (0x4017 recorded)
};

// Walks every store in the arg's mode. A store that cannot be opened is written to the event
// log and the walk goes on.
void walk_all_stores(EnumArg &arg);

// true when a revocation list of any store, signed by the certificate's issuer, names it.
bool is_cert_revoked(const zv::capi::Certificate &cert);

// true when the list already holds a certificate with the same issuer and serial.
bool IsCertInList(const std::vector<PCCA_CERT> &list, const zv::capi::Certificate &cert);

// Writes one line to the event log (stack 1 of the common module, flushed at once).
void log_event(const std::string &text);

}  // namespace zdms
