// SHA-256, for the run record's digests of the files a run judged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fvexport {

// The digest of data as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// The digest of the file's bytes; error "cannot read FILE".
std::string sha256_file(const std::filesystem::path& file);

}  // namespace fvexport
