// Whether a file is a module modplay can give to the loader, told from its size and first bytes
// before the loader sees it. The loader itself reads anything long enough without a known
// signature in the 15-sample layout, as the intro needs; modplay takes a file with one of the
// complete profile's tags at offset 1080 (findTag, data/mod_format.h), or one whose header is a
// plausible 15-sample module (song length 1..128, order entries 0..63, its patterns and each
// sample within the file, volumes at most 64). A 31-sample header with another tag is an
// "unsupported layout"; the rest is not a module (naming another tracker's format or a sound
// file where it can).
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "module/module_check.h"

namespace kv::modplay {

// The bytes that notAModule() looks at: up to and with the signature.
constexpr size_t HeadBytes = ModuleHeadBytes;

// Why a file of `fileBytes` bytes starting with `head` is not a module, or "" when it goes to
// the loader. A tag of the complete profile decides for a module.
std::string notAModule(std::span<const uint8_t> head, uint64_t fileBytes);

// The same for a file; also "" when the file cannot be read (the loader reports that).
std::string notAModuleFile(const std::filesystem::path& path);

}  // namespace kv::modplay
