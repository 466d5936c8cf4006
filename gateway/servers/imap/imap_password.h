// The verifier of a local IMAP password kept in the user file:
// "$pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". The password itself is never stored.
#pragma once
#include <string>

// A new verifier with a random 16-byte salt; empty when no random bytes could be had.
std::string make_password_verifier(const std::string &password);
// True when stored is a verifier of this form.
bool is_password_verifier(const std::string &stored);
// True when password matches the verifier (compared in constant time).
bool check_password_verifier(const std::string &stored, const std::string &password);
