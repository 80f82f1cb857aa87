// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks).
//
//   safeBase64Encode(bytes)         -> text
//   safeBase64Decode(text, bytes)   -> false, and bytes emptied, unless text is canonical
//                                      Base64: a multiple of four characters from the
//                                      standard alphabet, padding only at the end, unused
//                                      bits zero, no blanks or line breaks
//   safeBase64EncodeString / safeBase64DecodeString: the same on texts; the decoder
//   reports failure through its bool and leaves "" in the result.
// The empty text encodes to and decodes from the empty text. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

std::string safeBase64Encode(const std::uint8_t* data, size_t size);
std::string safeBase64Encode(const std::vector<std::uint8_t>& data);
bool safeBase64Decode(std::string_view text, std::vector<std::uint8_t>& out);

std::string safeBase64EncodeString(std::string_view text);
bool safeBase64DecodeString(std::string_view text, std::string& out);

}  // namespace engine
