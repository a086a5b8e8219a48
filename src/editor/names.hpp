// The names the editor gives the files it leaves beside a target, and their stamps.
#pragma once

#include <string>
#include <string_view>

namespace vorpex::editor {

// A path split at its last '/': no '/' gives the directory ".", a name directly under the
// root gives "/".
struct SplitPath {
  std::string dir;
  std::string name;
};
SplitPath split_path(std::string_view path);
// `dir`, '/', `file`, without doubling the root's slash.
std::string join_path(std::string_view dir, std::string_view file);

// Nanoseconds since 1970 in lower-case hex, '-', 8 hex digits of a random 32-bit number:
// made anew for every operation, so two saves in one nanosecond still differ.
std::string make_stamp();

std::string temporary_name(const SplitPath& target, std::string_view stamp);  // dir/.name.vorpex-STAMP.tmp
std::string backup_name(const SplitPath& target, std::string_view stamp);     // dir/name.vorpex.bak.STAMP
std::string pre_restore_name(const SplitPath& target, std::string_view stamp);  // dir/name.vorpex.pre-restore.STAMP
// What every backup name of `name` begins with.
std::string backup_prefix(std::string_view name);

}  // namespace vorpex::editor
