#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

namespace zelmar {

// Clears what an earlier run left in the temporary directory: every derived file goes, and of
// the recordings only the newest stays, to be offered for recovery. Never fails.
std::optional<std::filesystem::path> startup_sweep(std::ostream& diagnostics);
std::optional<std::filesystem::path> startup_sweep();

}  // namespace zelmar
