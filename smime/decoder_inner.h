// The inner package reader: the nested multipart/mixed structure of the encoder into the
// object chain, the message text into header, body and html items, and the header texts of
// the main message into the held result.
#pragma once
#include <cstdint>
#include <string>

#include "decoder_lines.h"
#include "decoder_state.h"
#include "tmrsmime.h"

namespace smime {

// Result of a format error of the package (0xE0030011).
constexpr int kFormatResult = int(0xE0030011u);

// Pushes the format entries (detail on stack 1, item on both) and gives kFormatResult.
int format_error(const char *detail, const char *item, const char *function = "MHA_decode_init");

// Reads the inner package at cursor into the chain; the decoded octet-stream parts are
// appended to the signed content. 0, kFormatResult or -1.
int read_inner_package(MHA_CTX *context, DecoderState &state, Cursor cursor, int *flags);

// Splits "name <TYPE:address>" (the closing '>' may be missing). 0 or kFormatResult.
int fill_address_filds(const std::string &text, std::string &type, std::string &name,
                       std::string &address);

}  // namespace smime
