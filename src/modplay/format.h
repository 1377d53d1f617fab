// Whether a file is a module modplay can give to the loader, told from its size and first bytes
// before the loader sees it: a module as module/module_check.h tells it, and the rest refused as
// not a module (naming another tracker's format or a sound file where it can).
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
// the loader. A signature of the loader's 31-sample layouts decides for a module.
std::string notAModule(std::span<const uint8_t> head, uint64_t fileBytes);

// The same for a file; also "" when the file cannot be read (the loader reports that).
std::string notAModuleFile(const std::filesystem::path& path);

}  // namespace kv::modplay
