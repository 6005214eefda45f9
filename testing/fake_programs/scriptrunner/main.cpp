// A stand-in for the script-runner executable. Beside the path it was
// started by (argv[0]) it writes <argv0>.args (one argument a line),
// <argv0>.stdin (its whole standard input) and <argv0>.env (its environment,
// one variable a line), then obeys <argv0>.control, read line by line:
//
//   out <text>         writes text and a line feed to standard output
//   err <text>         the same to standard error
//   fill <bytes>       writes that many bytes of output, as 1 KiB lines
//   numbered <bytes>   the same, each line starting with its number (from
//                      0, 8 digits)
//   ignore-term        ignores SIGTERM from here on
//   wait               pauses until a signal ends it (or an ignored one
//                      wakes it: then it goes on with the next line)
//   exit <code>        exits with code at once
//
// Without a control file, a script (standard input) whose first line is
// "#!fake-runner" is obeyed in its place, from its second line on; any other
// script exits 0. When the control holds "ready", it writes <argv0>.ready
// (holding its pid) after the outputs, before waiting.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

extern char** environ;

static void OnSignal(int) {}

int main(int argc, char** argv) {
  const std::string base = argv[0];
  {
    std::ofstream args(base + ".args");
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  }
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::ofstream(base + ".stdin") << in;
  {
    std::ofstream env(base + ".env");
    for (char** e = environ; *e != nullptr; ++e) env << *e << "\n";
  }
  constexpr std::string_view kMarker = "#!fake-runner\n";
  std::ifstream file(base + ".control");
  std::istringstream script(in.starts_with(kMarker) ? in.substr(kMarker.size()) : "");
  std::istream& control = file ? static_cast<std::istream&>(file) : script;
  std::string line;
  while (std::getline(control, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "out") {
      std::fprintf(stdout, "%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (word == "err") {
      std::fprintf(stderr, "%s\n", rest.c_str());
      std::fflush(stderr);
    } else if (word == "fill" || word == "numbered") {
      long left = std::atol(rest.c_str());
      std::string chunk(1023, 'x');
      chunk += '\n';
      for (long i = 0; left > 0; ++i) {
        if (word == "numbered") {
          char number[9];
          std::snprintf(number, sizeof number, "%08lu", static_cast<unsigned long>(i) % 100000000);
          chunk.replace(0, 8, number);
        }
        size_t n = left < 1024 ? static_cast<size_t>(left) : 1024;
        std::fwrite(chunk.data() + (1024 - n), 1, n, stdout);
        left -= static_cast<long>(n);
      }
      std::fflush(stdout);
    } else if (word == "ignore-term") {
      struct sigaction sa {};
      sa.sa_handler = OnSignal;  // a handler, so that pause returns
      sigaction(SIGTERM, &sa, nullptr);
    } else if (word == "ready") {
      { std::ofstream(base + ".ready.tmp") << getpid() << "\n"; }
      std::rename((base + ".ready.tmp").c_str(), (base + ".ready").c_str());
    } else if (word == "wait") {
      pause();
    } else if (word == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}
