#pragma once
/// Making a user tree: the example tree of the installation copied into a
/// folder, without overwriting anything that is already there.

#include <string>
#include <vector>

namespace Init {

/// What copy_tree did, as paths under the target, in the order met
/// (folders before what they hold, names sorted within a folder).
struct report {
    std::vector<std::string> made;  ///< folders and files created ("conf/", "conf/conf.xml")
    std::vector<std::string> kept;  ///< files that were there already, left as they were
};

/// Copies every folder and regular file of `from` into `to` (made when
/// missing, with its parents); a file that exists in `to` is kept as it
/// is, and so is anything in `to` that `from` does not have. Folder names
/// in the report end with "/". Raises errors::NotFound "no example tree at
/// FROM" when `from` is not a folder, errors::Failure "cannot make PATH:
/// <system error>" when a folder or file cannot be made, and
/// errors::Failure "PATH is in the way of a folder" when a file of `to`
/// sits where a folder goes. Symbolic links and special files of `from`
/// are not copied.
report copy_tree(const std::string& from, const std::string& to);

}  // namespace Init
