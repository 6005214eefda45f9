// A program that records how it was started, for tests of programs that
// start others: appends one line to the file named by FAKE_RECORDER_OUT,
//   <tag>\t<working folder>\t<each argument, tab-separated>
// where the tag is what follows "TAG=" in the last 64 bytes of its own
// executable ("untagged" when absent), so that copies can be told apart.
// With the first argument "--stay" it then waits until it is killed.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

std::string Tag() {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "untagged";
  char buf[64];
  off_t end = lseek(fd, 0, SEEK_END);
  off_t from = end > 64 ? end - 64 : 0;
  ssize_t n = pread(fd, buf, sizeof buf, from);
  close(fd);
  if (n <= 0) return "untagged";
  std::string tail(buf, static_cast<size_t>(n));
  size_t at = tail.rfind("TAG=");
  if (at == std::string::npos) return "untagged";
  std::string tag = tail.substr(at + 4);
  return tag.substr(0, tag.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = Tag();
  char cwd[PATH_MAX];
  line += "\t";
  line += getcwd(cwd, sizeof cwd) ? cwd : "?";
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  if (const char* out = std::getenv("FAKE_RECORDER_OUT")) {
    int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, line.data(), line.size());
      close(fd);
    }
  }
  if (argc > 1 && std::string(argv[1]) == "--stay") {
    for (;;) pause();
  }
  return 0;
}
