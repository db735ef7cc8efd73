/*
 * Answers reads and saves from a map of texts, after looking the name up in maps of errors to be
 * reported instead. Open errors are checked first, so a name in both error maps fails a save with
 * its open error. An error once set stays for the life of the store.
 */
#include "sim/memory_settings_store.h"

#include <utility>

namespace zrn {

void MemorySettingsStore::put(const std::string& name, std::string text) {
    // The error maps are not consulted, so text can be placed under a name already set to fail.
    files_[name] = std::move(text);
}

std::optional<std::string> MemorySettingsStore::text(const std::string& name) const {
    const auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    return found->second;
}

void MemorySettingsStore::fail_open(const std::string& name, int error) {
    open_errors_[name] = error;
}

void MemorySettingsStore::fail_write(const std::string& name, int error) {
    write_errors_[name] = error;
}

Result<std::string, FileProblem> MemorySettingsStore::read(const std::string& name) {
    if (const auto failing = open_errors_.find(name); failing != open_errors_.end()) {
        return FileProblem{failing->second, 0};
    }
    const auto found = files_.find(name);
    if (found == files_.end()) return FileProblem{ENOENT, 0};
    return found->second;
}

SaveResult MemorySettingsStore::save(const std::string& name, std::string_view text) {
    if (const auto failing = open_errors_.find(name); failing != open_errors_.end()) {
        return SaveFailure{SaveStatus::cannot_open, InPlace::no, FileProblem{failing->second, 0}};
    }
    if (const auto failing = write_errors_.find(name); failing != write_errors_.end()) {
        return SaveFailure{SaveStatus::cannot_write, InPlace::no, FileProblem{failing->second, 0}};
    }
    files_[name] = std::string(text);
    return Saved{};
}

}  // namespace zrn
