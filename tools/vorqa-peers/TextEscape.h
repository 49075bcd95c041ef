// Peer texts are untrusted bytes: these make them safe to print.
#pragma once

#include <string>
#include <string_view>

// Appends the bytes as a JSON string literal, quotes included. Valid UTF-8
// passes through; '"', '\' and every control byte (0x00-0x1F, 0x7F) are
// escaped; each byte that is not part of a valid UTF-8 sequence becomes \ufffd.
void AppendJsonString(std::string& out, std::string_view bytes);

// The bytes for a terminal: valid printable UTF-8 passes through, every
// control character (C0, DEL, C1) and every byte of invalid UTF-8 becomes '?', so that no peer
// can send escape sequences to the console.
std::string DisplayText(std::string_view bytes);

// The number of characters (code points) that DisplayText(bytes) shows.
size_t DisplayWidth(std::string_view bytes);
