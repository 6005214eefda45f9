// What a folder holds, for tests that check what was written and what was
// left behind.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

namespace tessaro::testing {

// Every path below root, folders with a trailing "/"; empty when root is missing.
inline std::set<std::string> Tree(const std::string& root) {
  namespace stdfs = std::filesystem;
  std::set<std::string> out;
  if (!stdfs::exists(root)) return out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = stdfs::relative(it->path(), root).string();
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

// The names directly in dir; empty when dir is missing.
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The permission bits of path itself (a link is not followed); 0 when missing.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace tessaro::testing
