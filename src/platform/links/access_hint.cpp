/*
 * Turns the owner and mode of a device node into advice: which group to join, or the caller's own
 * text where joining one would not help.
 */
#include "platform/links/access_hint.h"

#include <grp.h>
#include <sys/stat.h>

#include <vector>

namespace zrn {

std::string node_group(const std::string& node) {
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0) return {};
    // Joining helps only where the group may both read and write.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || info.st_gid == 0) return {};
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    // A group without an entry, or with one too long for the 4096 bytes, is no failure: its number
    // stands in for the name.
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr)
        return found->gr_name;
    return std::to_string(info.st_gid);
}

std::string access_hint(const std::string& node, std::string_view otherwise) {
    const std::string group = node_group(node);
    if (group.empty()) {
        std::string out = "no group may open it: ";
        out += otherwise;
        return out;
    }
    return "join group " + group + ": sudo usermod -aG " + group + " $USER, then log in again";
}

}  // namespace zrn
