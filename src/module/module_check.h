// Whether a file holds a module the loader can read, told from its size and first bytes before
// the loader sees it. The loader itself reads anything long enough without a known signature in
// the 15-sample layout, as the intro needs; a file counts as a module when it has a signature
// at offset 1080, or when its header is a plausible 15-sample module (song length 1..128, order
// entries 0..63, its patterns and each sample within the file, volumes at most 64).
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "data/mod_format.h"

namespace kv {

// The 15-sample layout's header and one 4-channel pattern (1,024 bytes).
constexpr uint64_t SmallestModuleBytes = Layout15HeaderBytes + 1024;
// The bytes that notAModuleHead() looks at: up to and with the signature.
constexpr size_t ModuleHeadBytes = SignatureOffset + SignatureBytes;

// Why a file without a signature does not hold a plausible 15-sample module, or "".
std::string implausible15(std::span<const uint8_t> head, uint64_t fileBytes);

// Whether `head` (a file's first bytes) holds one of the loader's signatures.
bool hasModuleSignature(std::span<const uint8_t> head);

// Why a file of `fileBytes` bytes starting with `head` is not a module, or "" when it is one:
// "not a module: ..." with the reason.
std::string notAModuleHead(std::span<const uint8_t> head, uint64_t fileBytes);

// A file's first ModuleHeadBytes (fewer when it is shorter) and its size; false when it cannot
// be read (`error` then says why).
bool readModuleHead(const std::filesystem::path& path, std::vector<uint8_t>& head,
                    uint64_t& fileBytes, std::string& error);

}  // namespace kv
