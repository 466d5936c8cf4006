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

// check_password_verifier that remembers the last passwords that matched (64 verifiers), as
// HMAC-SHA256 under a key drawn once per process: a client that logs in again and again
// (mail clients open a connection per folder) pays the slow derivation once. A password that
// does not match always pays it, so guessing stays slow; a new verifier forgets the old one.
bool check_password_remembered(const std::string &stored, const std::string &password);
