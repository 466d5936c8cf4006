/*
 * Translates dotted OIDs of GOST algorithms and parameter sets into English or Russian words by a
 * linear search of one constant table. Signature, key, hash and parameter OIDs share the table, so
 * a caller need not say which sort it has. An OID that is not found comes back unchanged, so the
 * caller has a text to show either way.
 */
#include "model/gost_names.h"

#include <cstring>

namespace tmrui {
namespace {

// Holds pointers to string literals only, so the table is built at compile time and needs no
// cleanup.
struct AlgorithmName {
  const char *oid;
  const char *english;
  const char *russian;
};

// An OID appears once here. The search takes the first match, so a second row for the same OID
// would never be reached. The order carries no other meaning, and a new algorithm needs only a new
// row.
constexpr AlgorithmName kNames[] = {
    // Signature algorithms.
    {"1.2.643.2.2.3", "GOST R 34.11-94 with GOST R 34.10-2001",
     "ГОСТ Р 34.11-94 с ГОСТ Р 34.10-2001"},
    {"1.2.643.7.1.1.3.2", "GOST R 34.11-2012 with GOST R 34.10-2012 (256 bits)",
     "ГОСТ Р 34.11-2012 с ГОСТ Р 34.10-2012 (256 бит)"},
    {"1.2.643.7.1.1.3.3", "GOST R 34.11-2012 with GOST R 34.10-2012 (512 bits)",
     "ГОСТ Р 34.11-2012 с ГОСТ Р 34.10-2012 (512 бит)"},
    // Public-key algorithms.
    {"1.2.643.2.2.19", "GOST R 34.10-2001", "ГОСТ Р 34.10-2001"},
    {"1.2.643.7.1.1.1.1", "GOST R 34.10-2012 (256 bits)", "ГОСТ Р 34.10-2012 (256 бит)"},
    {"1.2.643.7.1.1.1.2", "GOST R 34.10-2012 (512 bits)", "ГОСТ Р 34.10-2012 (512 бит)"},
    // Hash algorithms.
    {"1.2.643.2.2.9", "GOST R 34.11-94", "ГОСТ Р 34.11-94"},
    {"1.2.643.7.1.1.2.2", "GOST R 34.11-2012 (256 bits)", "ГОСТ Р 34.11-2012 (256 бит)"},
    {"1.2.643.7.1.1.2.3", "GOST R 34.11-2012 (512 bits)", "ГОСТ Р 34.11-2012 (512 бит)"},
    {"1.2.643.2.2.30.1", "GOST R 34.11-94 hash, CryptoPro parameter set",
     "хэш ГОСТ Р 34.11-94, набор параметров КриптоПро"},
    // Public-key parameter sets (RFC 4357, RFC 7836).
    {"1.2.643.2.2.35.1", "CryptoPro parameter set A", "набор параметров КриптоПро A"},
    {"1.2.643.2.2.35.2", "CryptoPro parameter set B", "набор параметров КриптоПро B"},
    {"1.2.643.2.2.35.3", "CryptoPro parameter set C", "набор параметров КриптоПро C"},
    {"1.2.643.2.2.36.0", "CryptoPro key exchange parameter set A",
     "набор параметров обмена ключами КриптоПро A"},
    {"1.2.643.2.2.36.1", "CryptoPro key exchange parameter set B",
     "набор параметров обмена ключами КриптоПро B"},
    {"1.2.643.7.1.2.1.1.1", "TC 26 parameter set A (256 bits)",
     "набор параметров ТК 26 A (256 бит)"},
    {"1.2.643.7.1.2.1.1.2", "TC 26 parameter set B (256 bits)",
     "набор параметров ТК 26 B (256 бит)"},
    {"1.2.643.7.1.2.1.1.3", "TC 26 parameter set C (256 bits)",
     "набор параметров ТК 26 C (256 бит)"},
    {"1.2.643.7.1.2.1.1.4", "TC 26 parameter set D (256 bits)",
     "набор параметров ТК 26 D (256 бит)"},
    {"1.2.643.7.1.2.1.2.1", "TC 26 parameter set A (512 bits)",
     "набор параметров ТК 26 A (512 бит)"},
    {"1.2.643.7.1.2.1.2.2", "TC 26 parameter set B (512 bits)",
     "набор параметров ТК 26 B (512 бит)"},
    {"1.2.643.7.1.2.1.2.3", "TC 26 parameter set C (512 bits)",
     "набор параметров ТК 26 C (512 бит)"},
};

}  // namespace

std::string algorithm_words(const std::string &oid, bool russian) {
  // The whole string has to match. A prefix test would be wrong, because 1.2.643.2.2.3 is also the
  // beginning of 1.2.643.2.2.30.1 and 1.2.643.2.2.35.1.
  for (const auto &name : kNames)
    if (oid == name.oid) return russian ? name.russian : name.english;
  return oid;
}

}  // namespace tmrui
