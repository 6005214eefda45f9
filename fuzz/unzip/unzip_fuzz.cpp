// fs::Unzip on mutated archives. The destination holds one file before each
// run. An archive that extracts leaves only plain files and folders inside
// the destination; one that is refused leaves the destination as it was.
// Nothing ever appears beside the destination.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/driver/driver.h"
#include "launcher/internal/fs/unzip.h"
#include "testing/temp_dir.h"

namespace tessaro::fuzz {
namespace {

namespace stdfs = std::filesystem;

void Reset(const stdfs::path& dst) {
  std::error_code ec;
  stdfs::permissions(dst, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  stdfs::remove_all(dst, ec);
  stdfs::create_directory(dst);
  std::ofstream(dst / "keep") << "before";
}

std::string Contents(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void FuzzOne(std::string_view data) {
  static testing::TempDir sandbox;
  static bool quiet = [] {
    // Folder entries print a line each.
    int null = open("/dev/null", O_WRONLY);
    return null >= 0 && dup2(null, 1) >= 0;
  }();
  (void)quiet;
  const stdfs::path dst = stdfs::path(sandbox.Path()) / "dst";
  Reset(dst);

  launcher::fs::UnzipOptions opts{.maxEntries = 64, .maxBytes = 1 << 20, .skip = {"skipped"}};
  Error err = launcher::fs::Unzip(dst.string(), data, opts);

  for (const auto& e : stdfs::directory_iterator(sandbox.Path())) {
    if (e.path() != dst) FuzzFail("extraction wrote beside the destination: " + e.path().string());
  }
  if (err) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::recursive_directory_iterator(dst)) ++n;
    if (n != 1 || Contents(dst / "keep") != "before")
      FuzzFail("a refused archive changed the destination: " + err.Text());
    return;
  }
  const std::string root = stdfs::canonical(dst).string() + "/";
  for (const auto& e : stdfs::recursive_directory_iterator(dst)) {
    if (e.is_symlink()) FuzzFail("extraction made a link: " + e.path().string());
    if (!e.is_regular_file() && !e.is_directory()) FuzzFail("extraction made a special file: " + e.path().string());
    if (!stdfs::canonical(e.path()).string().starts_with(root)) FuzzFail("an entry left the destination");
    if (e.path().filename() == "skipped") FuzzFail("a skipped entry was extracted");
  }
}

}  // namespace tessaro::fuzz
