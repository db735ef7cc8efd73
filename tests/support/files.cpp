/*
 * Reads and writes whole files in binary mode, so that line ends pass unchanged, and hands a file
 * to a group through chown and chmod.
 */
#include "support/files.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zrn::test {

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may reach the file only at close, so the stream is tested after it; a failed
    // open shows there too.
    out.close();
    if (!out) throw std::runtime_error("the test file " + file.string() + " could not be written");
}

std::string give_to_group(const std::filesystem::path& file) {
    const struct group* lp = ::geteuid() == 0 ? ::getgrnam("lp") : nullptr;
    // The gid is copied out before getgrgid runs, since that call may reuse the storage getgrnam
    // returned.
    const gid_t gid = lp != nullptr ? lp->gr_gid : ::getegid();
    const struct group* named = ::getgrgid(gid);
    if (gid == 0 || named == nullptr || ::chown(file.c_str(), static_cast<uid_t>(-1), gid) != 0 ||
        ::chmod(file.c_str(), 0660) != 0)
        throw std::runtime_error("the test file " + file.string() + " has no group to give it");
    return named->gr_name;
}

}  // namespace zrn::test
