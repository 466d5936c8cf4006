// RFC 2047 encoded words made safe for GMime's header decoder.
//
// GMime joins the payloads of neighbouring base64 words of one charset before decoding them
// (so that a character split between two words comes out whole), but stops at the first "="
// padding: in "=?utf-8?B?0JA=?= =?utf-8?B?0JE=?=" every word after the first padded one is
// lost. Mail clients fold long subjects, names and file names into exactly such words. Each
// B word is therefore rewritten as the Q word of the same bytes before GMime sees it; GMime
// joins neighbouring Q words of one charset without loss. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

// The header text with every well-formed "=?charset?B?payload?=" word replaced by
// "=?charset?Q?...?=" holding the same bytes (letters and digits as they are, every other
// byte "=XX"). Everything else, malformed words included, stays as it stands.
std::string b_words_as_q(std::string_view text);
