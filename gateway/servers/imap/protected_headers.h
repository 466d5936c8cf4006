// Header fields that the neutral message form does not carry (trace and thread fields) are
// taken over from a stored message into the text that replaces it, so that protecting a
// message keeps its place in conversations and its delivery trace.
#pragma once
#include <string>

// new_text with the original's Received, Return-Path, Reply-To, In-Reply-To and References
// fields (as they stand, folded lines included) put in front of its header, each kind only
// when new_text's header has no field of that name. Texts without a header block are
// returned unchanged.
std::string carry_headers(const std::string &original, const std::string &new_text);
