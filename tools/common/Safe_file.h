#pragma once
/// Writing a tool's output file so that nothing else is ever written over:
/// the file at the path is replaced whole or not at all, and only a regular
/// file (or nothing) is replaced.
///
/// - A path where something exists that is not a regular file (a folder, a
///   device node, a FIFO, a socket) is refused: writing "-o /dev/null" as
///   root must not replace the device with a file.
/// - A symbolic link is refused unless the caller follows links: then the
///   file it points to is written, which must be a regular file.
/// - The content goes to a new temporary file in the same folder (made with
///   O_EXCL, so no one else's file is opened), which is then renamed over
///   the path: a reader sees the old file or the new one, never half. A
///   failure removes the temporary file.
/// - A file written over keeps its permission bits; a new one gets 0666
///   less the umask.
///
/// Errors are errors::Failure whose text names the path and the reason
/// (the system's text of errno):
///
///     cannot write out/map.svg: No space left on device
///     out/map.svg is not a regular file (a character device)
///     out/map.svg is a symbolic link (--follow writes where it points)

#include <string>
#include <string_view>

namespace Safe_file {

enum class links { refuse, follow };

/// The path to write for `path`: itself, or with links::follow the file a
/// symbolic link there points to. Raises the errors above when it may not be
/// written (nothing there is fine).
std::string target(const std::string& path, links how);

/// Writes `content` at target(path, how) as above.
void write(const std::string& path, std::string_view content, links how);

}  // namespace Safe_file
