// What the file panel asks of a session's SFTP client: list a directory, create a
// directory or an empty file, delete a file or a whole tree, rename. Each failure is the
// transfer error of its step with the client's text inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/task.hpp"
#include "sftp/client.hpp"

namespace vorpex::sftp {

struct ListEntry {
  std::string name;  // as the server sent it
  std::string path;  // the directory's canonical path, "/" and the name
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since 1970, when the server sent it
};

struct DirListing {
  std::string path;  // as REALPATH returned it
  std::vector<ListEntry> entries;
};

// Names are the server's bytes; the page takes valid UTF-8 only.
void tag_invoke(json::value_from_tag, json::value& out, const DirListing& listing);

// REALPATH, then the directory read at the canonical path; "." and ".." left out, the rest
// sorted by listing_order. Entries keep the attributes the listing carried: a symbolic
// link, also one to a directory, is not a directory.
Task<DirListing> list_directory(Client& client, std::string path);
Task<void> make_directory(Client& client, std::string path);
// Creates an empty file that must not exist yet.
Task<void> touch(Client& client, std::string path);
// REMOVE, or remove_tree when `is_dir`.
Task<void> remove_path(Client& client, std::string path, bool is_dir);
// Depth first: each entry (links removed as links, never followed), then the directory.
// Stops at the first error; what was removed stays removed.
Task<void> remove_tree(Client& client, std::string dir);
Task<void> rename_path(Client& client, std::string from, std::string to);

// Directories first; within each group by the lower-cased names (full Unicode case
// mapping) compared byte-wise; ties keep the listing's order.
void sort_listing(std::vector<ListEntry>& entries);
// Full Unicode lower-casing of UTF-8 text; invalid bytes become U+FFFD.
std::string lower_case(std::string_view text);
// `dir` with its trailing slashes removed, "/", `name`.
std::string child_path(std::string_view dir, std::string_view name);

}  // namespace vorpex::sftp
