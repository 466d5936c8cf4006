// Names in words of the algorithms and parameter sets a GOST certificate names by OID, in
// English or Russian (UTF-8).
#ifndef TMRUI_MODEL_GOST_NAMES_H
#define TMRUI_MODEL_GOST_NAMES_H

#include <string>

namespace tmrui {

// The words for a signature, public-key, hash or parameter-set OID; the OID itself when it
// is not one of the known ones.
std::string algorithm_words(const std::string &oid, bool russian);

}  // namespace tmrui

#endif
