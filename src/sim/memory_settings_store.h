// Settings files in memory, for tests: names with their texts, and names
// made to fail the way a file we may not open or a full disk would.
#pragma once

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/settings_store.h"

namespace zrn {

class MemorySettingsStore final : public SettingsStore {
  public:
    // Keeps text under name, as a file written beforehand would.
    void put(const std::string& name, std::string text);
    // The text kept under name, if any.
    std::optional<std::string> text(const std::string& name) const;
    // Every name kept, with its text.
    const std::map<std::string, std::string>& files() const { return files_; }

    // From now on name can be neither read nor saved: the open fails with
    // error, and a save leaves nothing written.
    void fail_open(const std::string& name, int error = EACCES);
    // From now on a save to name fails after the open: error is why, and
    // what name held before stays.
    void fail_write(const std::string& name, int error = ENOSPC);

    Result<std::string, FileProblem> read(const std::string& name) override;
    SaveResult save(const std::string& name, std::string_view text) override;

  private:
    std::map<std::string, std::string> files_;
    std::map<std::string, int> open_errors_;
    std::map<std::string, int> write_errors_;
};

}  // namespace zrn
