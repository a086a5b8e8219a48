// The shell script that replaces a file through sudo on the server, and the command line
// that runs it. Every argument travels single-quoted, so no path can change what runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vorpex::editor {

// Re-checks size and mtime against the expected pair, announces VORPEX_READY (or
// VORPEX_CONFLICT, exit 3) on standard error, reads the body from standard input into a
// temporary file and moves it over the target, keeping a copy until the move is done.
inline constexpr std::string_view kAtomicWriteScript =
    "set -eu\n"
    "target=$1; mode=$2; owner=$3; stamp=$4; expected=$5; force=$6\n"
    "cur=$(stat -c %s:%Y -- \"$target\" 2>/dev/null || printf missing)\n"
    "if [ \"$force\" != 1 ] && [ \"$cur\" != \"$expected\" ]; then\n"
    "  printf \"VORPEX_CONFLICT\\n\" >&2\n"
    "  exit 3\n"
    "fi\n"
    "dir=$(dirname -- \"$target\")\n"
    "tmp=$(mktemp \"$dir/.vorpex-XXXXXX\")\n"
    "cleanup() { rm -f -- \"$tmp\"; }\n"
    "trap cleanup EXIT\n"
    "printf \"VORPEX_READY\\n\" >&2\n"
    "cat > \"$tmp\"\n"
    "if [ -e \"$target\" ]; then cp -p -- \"$target\" \"$target.vorpex.bak.$stamp\"; fi\n"
    "chmod \"$mode\" -- \"$tmp\"\n"
    "chown \"$owner\" -- \"$tmp\" 2>/dev/null || true\n"
    "mv -f -- \"$tmp\" \"$target\"\n"
    "rm -f -- \"$target.vorpex.bak.$stamp\" || true\n"
    "trap - EXIT";

// target, mode (octal, no prefix), owner ("UID:GID" or empty), stamp, expected
// ("SIZE:MTIME"), force ("1" or "0").
using ScriptArgs = std::array<std::string, 6>;

// "sudo -n sh -c {script} -- {args}" or, when sudo reads a password from standard input,
// "sudo -S -p '' sh -c {script} -- {args}".
std::string elevated_command_line(bool password, const ScriptArgs& args);

}  // namespace vorpex::editor
