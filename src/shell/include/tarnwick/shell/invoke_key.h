// The invoke key: a secret made at every start, carried by every command
// call from the page and checked before the call is dispatched, so that a
// document that is not the application's page cannot reach the core.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// Z85 text of `bytes`; the length must be a multiple of 4 (a Panic otherwise).
std::string z85_encode(std::span<const uint8_t> bytes);

// 16 bytes from the system's random source as 20 Z85 characters.
std::string make_invoke_key();

// Equal texts, compared in time independent of where they differ.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace tarnwick
