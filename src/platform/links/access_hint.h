// What a user whom a device node refuses can do about it, said one way by
// every link, wherever it is said (`links`, a command's failure, the
// screen): join the group that owns the node, then log in again.
#pragma once

#include <string>
#include <string_view>

namespace zrn {

// The group that owns node and may read and write it, by name (its number
// where it has none); empty where no such group is, or only root's, which
// is no group to join, or the node is not there.
std::string node_group(const std::string& node);

// "join group lp: sudo usermod -aG lp $USER, then log in again" where the
// node's group may open it; "no group may open it: " and otherwise where
// none may.
std::string access_hint(const std::string& node, std::string_view otherwise);

// The link's own otherwise, for when no group may open its device.
inline constexpr std::string_view parport_no_group = "a udev rule can give group lp the device";
inline constexpr std::string_view gpio_no_group =
    "a udev rule can give a group the chips (PERMISSIONS in zrn5130(1) shows one)";
inline constexpr std::string_view ftdi_no_group =
    "install the udev rule 60-zrn5130-ftdi.rules (PERMISSIONS in zrn5130(1)) and plug the "
    "adapter in again";

}  // namespace zrn
