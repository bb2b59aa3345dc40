// Writing and reading standard Base64 text (RFC 4648 alphabet with "+" and "/", "=" padding).
// Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace kessa {

// The bytes `text` spells, read strictly: a length that is a multiple of 4, only alphabet
// characters, at most two "=" and only at the end; no blanks or line breaks. None for anything
// else.
std::optional<Bytes> decodeBase64(std::string_view text);

// The number of bytes decodeBase64 would give for `text` (what its length and padding promise;
// the digits are not checked).
std::size_t decodedBase64Length(std::string_view text);

// Decodes `text` as decodeBase64 reads it into the front of `into`, without a buffer of its own:
// returns the number of bytes, or none for a text decodeBase64 refuses or bytes that do not fit
// (`into` may then hold anything).
std::optional<std::size_t> decodeBase64Into(std::string_view text, std::span<std::uint8_t> into);

// The padded Base64 text of `bytes`, on one line.
std::string encodeBase64(ByteView bytes);

// Appends the padded Base64 text of `bytes` to `text`, as encodeBase64 writes it, without an
// intermediate copy: for bodies that carry the text among other bytes.
void appendBase64(ByteView bytes, Bytes& text);
void appendBase64(ByteView bytes, std::string& text);

}  // namespace kessa
